/*
 * Searches and checks images by colour, reading them one pixel at a time. BoundingBox, SolidRegion
 * and PatchIs all judge a pixel through Near, so a tolerance means the same in each: the largest
 * difference allowed per channel. Locate looks for one picture inside another and compares colours
 * exactly. The functions keep no state, and the searches return nothing when they find no match.
 */
#include "picture.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace plexo::testing {

bool Near(QRgb pixel, Rgb colour, int tolerance) {
  return std::abs(qRed(pixel) - colour.r) <= tolerance && std::abs(qGreen(pixel) - colour.g) <= tolerance &&
         std::abs(qBlue(pixel) - colour.b) <= tolerance;
}

std::optional<QRect> BoundingBox(const QImage& image, Rgb colour, int tolerance, int minPixels) {
  int count = 0;
  int left = image.width();
  int top = image.height();
  int right = -1;
  int bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!Near(image.pixel(x, y), colour, tolerance)) continue;
      ++count;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (count < minPixels) return std::nullopt;
  // Both corners belong to the rectangle: matches in columns 3 to 5 give a width of 3.
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The pixels counted towards minRun need not touch. Only the first and last row that reach it
// matter: if rows 10 and 20 do and row 15 doesn't, row 15 is still inside, and its pixels count
// for the columns.
std::optional<QRect> SolidRegion(const QImage& image, Rgb colour, int tolerance, int minRun) {
  std::vector<int> perRow(image.height());
  std::vector<int> perColumn(image.width());
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) perRow[y] += Near(image.pixel(x, y), colour, tolerance) ? 1 : 0;
  }
  int top = -1;
  int bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    if (perRow[y] < minRun) continue;
    if (top < 0) top = y;
    bottom = y;
  }
  if (top < 0) return std::nullopt;
  for (int y = top; y <= bottom; ++y) {
    for (int x = 0; x < image.width(); ++x)
      perColumn[x] += Near(image.pixel(x, y), colour, tolerance) ? 1 : 0;
  }
  int left = -1;
  int right = -1;
  for (int x = 0; x < image.width(); ++x) {
    if (perColumn[x] < minRun) continue;
    if (left < 0) left = x;
    right = x;
  }
  if (left < 0) return std::nullopt;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The patch is a square: radius 2 checks 5 by 5 pixels. One that reaches past the image's edge
// fails.
bool PatchIs(const QImage& image, QPoint centre, int radius, Rgb colour, int tolerance) {
  for (int y = centre.y() - radius; y <= centre.y() + radius; ++y) {
    for (int x = centre.x() - radius; x <= centre.x() + radius; ++x) {
      if (!image.valid(x, y) || !Near(image.pixel(x, y), colour, tolerance)) return false;
    }
  }
  return true;
}

std::optional<QPoint> Locate(const QImage& image, const QImage& part) {
  if (part.isNull() || part.width() > image.width() || part.height() > image.height()) return std::nullopt;
  // The mask drops the alpha byte, which may differ between pictures that look the same.
  const auto same = [&](int x, int y, int px, int py) {
    return (image.pixel(x + px, y + py) & 0xffffffU) == (part.pixel(px, py) & 0xffffffU);
  };
  // A few pixels across the part first: most places fail on one of them.
  std::vector<QPoint> samples;
  // Integer division keeps the samples inside the part: a width of 8 gives columns 0, 2, 4 and 6,
  // a width of 2 gives 0, 0, 1 and 1.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) samples.emplace_back(part.width() * i / 4, part.height() * j / 4);
  }
  for (int y = 0; y + part.height() <= image.height(); ++y) {
    for (int x = 0; x + part.width() <= image.width(); ++x) {
      if (!std::all_of(samples.begin(), samples.end(), [&](QPoint s) { return same(x, y, s.x(), s.y()); })) {
        continue;
      }
      bool whole = true;
      for (int py = 0; py < part.height() && whole; ++py) {
        for (int px = 0; px < part.width() && whole; ++px) whole = same(x, y, px, py);
      }
      if (whole) return QPoint(x, y);
    }
  }
  return std::nullopt;
}

std::string Describe(QRgb pixel) {
  return "rgb(" + std::to_string(qRed(pixel)) + ", " + std::to_string(qGreen(pixel)) + ", " +
         std::to_string(qBlue(pixel)) + ")";
}

}  // namespace plexo::testing
