/*
 * Turns a format number into a back-end pointer through ordered checks, which one stored pointer
 * can override.
 */
#include "listing/backends.h"

#include "listing/html_backend.h"
#include "listing/pdf_backend.h"
#include "settings/settings.h"

namespace {

const ListingBackend* TestBackend = nullptr;

}  // namespace

const ListingBackend* BackendForFormat(uint8_t format) {
  if (format == FormatText) return nullptr;
  // Placed before the format checks, so even an unknown format gets the test back-end, not
  // nullptr.
  if (TestBackend != nullptr) return TestBackend;
  if (format == FormatHtml) return &HtmlBackend;
  if (format == FormatPdf) return &PdfBackend;
  return nullptr;
}

// Only the pointer is kept, so the back-end must outlive its use.
void SetTestBackend(const ListingBackend* backend) { TestBackend = backend; }
