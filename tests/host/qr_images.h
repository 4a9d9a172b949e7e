// Pictures holding QR codes (and other symbols), drawn for the tests.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace velotide::testing {

// A plain picture of one colour (RGBA).
inline GdkPixbuf* blank(int width, int height, guint32 rgba = 0xffffffff) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(p, rgba);
    return p;
}

// The symbol with `module` pixels per module and a quiet zone of four
// modules; dark modules in `ink`, the rest in `paper` (RGBA).
inline GdkPixbuf* symbol(const std::string& text, int module,
                         ZXing::BarcodeFormat format = ZXing::BarcodeFormat::QRCode, guint32 ink = 0x000000ff,
                         guint32 paper = 0xffffffff) {
    ZXing::BitMatrix bits =
        ZXing::MultiFormatWriter(format).setEncoding(ZXing::CharacterSet::UTF8).setMargin(0).encode(text, 0, 0);
    const int quiet = 4;
    const int w = (bits.width() + 2 * quiet) * module, h = (bits.height() + 2 * quiet) * module;
    GdkPixbuf* p = blank(w, h, paper);
    GdkPixbuf* dark = blank(module, module, ink);
    for (int y = 0; y < bits.height(); ++y)
        for (int x = 0; x < bits.width(); ++x)
            if (bits.get(x, y))
                gdk_pixbuf_copy_area(dark, 0, 0, module, module, p, (x + quiet) * module, (y + quiet) * module);
    g_object_unref(dark);
    return p;
}

// Copies `piece` onto `onto` at (x, y).
inline void place(GdkPixbuf* piece, GdkPixbuf* onto, int x, int y) {
    gdk_pixbuf_copy_area(piece, 0, 0, gdk_pixbuf_get_width(piece), gdk_pixbuf_get_height(piece), onto, x, y);
}

// The picture turned by `degrees` about its centre, on a white ground
// large enough to hold it (nearest neighbour).
inline GdkPixbuf* turned(GdkPixbuf* src, double degrees) {
    const int sw = gdk_pixbuf_get_width(src), sh = gdk_pixbuf_get_height(src);
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const int side = static_cast<int>(std::ceil(std::hypot(sw, sh))) + 2;
    GdkPixbuf* out = blank(side, side);
    const int sstride = gdk_pixbuf_get_rowstride(src), dstride = gdk_pixbuf_get_rowstride(out);
    const int sch = gdk_pixbuf_get_n_channels(src);
    const guchar* sp = gdk_pixbuf_read_pixels(src);
    guchar* dp = gdk_pixbuf_get_pixels(out);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double dx = x - side / 2.0, dy = y - side / 2.0;
            const int sx = static_cast<int>(std::floor(c * dx + s * dy + sw / 2.0));
            const int sy = static_cast<int>(std::floor(-s * dx + c * dy + sh / 2.0));
            if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
            for (int k = 0; k < 3; ++k) dp[y * dstride + x * 4 + k] = sp[sy * sstride + sx * sch + k];
        }
    return out;
}

// The picture without its alpha channel (transparent parts lose their
// transparency, keeping their colour).
inline GdkPixbuf* opaque(GdkPixbuf* src) {
    const int w = gdk_pixbuf_get_width(src), h = gdk_pixbuf_get_height(src);
    GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    const int sch = gdk_pixbuf_get_n_channels(src), sstride = gdk_pixbuf_get_rowstride(src);
    const int dstride = gdk_pixbuf_get_rowstride(out);
    const guchar* sp = gdk_pixbuf_read_pixels(src);
    guchar* dp = gdk_pixbuf_get_pixels(out);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) dp[y * dstride + x * 3 + k] = sp[y * sstride + x * sch + k];
    return out;
}

inline void save(GdkPixbuf* p, const std::string& path, const char* type = "png") {
    GError* err = nullptr;
    bool ok = gdk_pixbuf_save(p, path.c_str(), type, &err, nullptr);
    std::string why = err ? err->message : "";
    g_clear_error(&err);
    if (!ok) throw std::runtime_error("cannot save " + path + ": " + why);
}

}  // namespace velotide::testing
