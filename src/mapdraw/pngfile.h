// The PNG file of an opaque map picture, with its rows filtered on all threads.
#pragma once

#include <optional>
#include <string>

class QImage;

namespace zetrovan {

/// The bytes that QImage::save writes for `image` as "PNG" at the default quality, made here so
/// that the rows are filtered on `threads` threads (0: one a processor) and only the
/// compression runs on one: the chunks IHDR (8-bit RGBA), pHYs, IDATs of 8192 bytes each but the
/// last, and IEND; each row filtered by the adaptive choice of the PNG library (the filter
/// whose bytes, taken as signed, sum smallest in magnitude, the first of the five on a tie; only
/// None and Sub for a picture of one row, None and Up for one of one column); zlib at its
/// default level with its strategy for filtered data and a window of 32 KiB. Nothing for an image that
/// is not made so: not ARGB32_Premultiplied, a pixel not wholly opaque, a colour space or
/// texts of its own, no resolution, or so few pixels (16384 bytes of rows or less) that the
/// library shrinks the window; the caller saves that one with QImage::save.
std::optional<std::string> OpaquePngBytes(const QImage &image, unsigned threads);

} // namespace zetrovan
