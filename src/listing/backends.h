// The document back-ends, by output format.
#pragma once

#include <cstdint>

#include "listing/listing_backend.h"

// The back-end that writes a listing of the format (FormatPdf, FormatHtml): the run's own
// (Options.Backend, which a test sets) when it has one, else the format's; nullptr for the
// text listing, and for a format with no back-end in this build.
const ListingBackend* BackendForFormat(uint8_t format);
