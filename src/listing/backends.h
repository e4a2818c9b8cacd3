// The document back-ends, by output format.
#pragma once

#include <cstdint>
#include <memory>

#include "listing/listing_backend.h"
#include "settings/session.h"

// A new back-end for one run that writes a listing of the format (FormatPdf, FormatHtml): the
// one the run's Options().Backend makes (a test's), when it makes one, else the format's own;
// nullptr for the text listing, and for a format with no back-end in this build.
std::unique_ptr<ListingBackend> MakeBackend(uint8_t format);
