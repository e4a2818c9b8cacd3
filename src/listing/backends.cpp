#include "listing/backends.h"

#include "listing/html_backend.h"
#include "listing/pdf_backend.h"
#include "settings/settings.h"

const ListingBackend* BackendForFormat(uint8_t format) {
  if (format == FormatText) return nullptr;
  if (Options.Backend != nullptr) return Options.Backend;
  if (format == FormatHtml) return &HtmlBackend;
  if (format == FormatPdf) return &PdfBackend;
  return nullptr;
}
