// The document back-ends, by output format.
#pragma once

#include <cstdint>

#include "listing/listing_backend.h"

// The back-end that writes a listing of the format (FormatPdf, FormatHtml); nullptr for the
// text listing, and for a format with no back-end in this build.
const ListingBackend* BackendForFormat(uint8_t format);
// Tests put a back-end of their own in for every format but the text (nullptr: the real ones).
void SetTestBackend(const ListingBackend* backend);
