#pragma once

#include <optional>
#include <string>

#include <QImage>
#include <QRect>

namespace plexo::testing {

struct Rgb {
  int r, g, b;
};

// Each channel within tolerance: the screencast view's frames are JPEG, so
// colours come back a little off.
bool Near(QRgb pixel, Rgb colour, int tolerance);

// The bounding box of every pixel near colour; none with fewer than minPixels.
std::optional<QRect> BoundingBox(const QImage& image, Rgb colour, int tolerance, int minPixels);

// The solid rectangle of colour: the rows holding at least minRun pixels of
// it, and within those rows the columns holding at least minRun. Stray
// pixels of the colour elsewhere don't count.
std::optional<QRect> SolidRegion(const QImage& image, Rgb colour, int tolerance, int minRun);

// True when every pixel within radius of centre is near colour.
bool PatchIs(const QImage& image, QPoint centre, int radius, Rgb colour, int tolerance);

// Where part shows whole in image, pixel for pixel (a window's own picture
// on the screen): its top left corner, or none.
std::optional<QPoint> Locate(const QImage& image, const QImage& part);

std::string Describe(QRgb pixel);

}  // namespace plexo::testing
