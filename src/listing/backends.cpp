/*
 * Picks the writer for a document format: a maker set in Options() is asked first, and its nullptr
 * falls through to the built-in choice.
 */
#include "listing/backends.h"

#include "listing/html_backend.h"
#include "listing/pdf_backend.h"
#include "settings/session.h"

std::unique_ptr<ListingBackend> MakeBackend(uint8_t format) {
  if (format == FormatText) return nullptr;
  if (Options().Backend) {
    if (std::unique_ptr<ListingBackend> backend = Options().Backend(format)) return backend;
  }
  if (format == FormatHtml) return MakeHtmlBackend();
  if (format == FormatPdf) return MakePdfBackend();
  return nullptr;
}
