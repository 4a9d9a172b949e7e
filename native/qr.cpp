// QR codes in image files: gdk-pixbuf reads the image, ZXing finds the codes.
#include <cstdint>
#include <string>
#include <vector>

#include <ZXing/ReadBarcode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "ops.h"

namespace devicekey {

namespace {

// Grey levels of the image, transparency laid over white: a dark code drawn
// on a clear background reads as it looks.
std::vector<uint8_t> grey_levels(GdkPixbuf* image) {
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const bool alpha = gdk_pixbuf_get_has_alpha(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < width; ++x) {
            const guchar* p = row + static_cast<size_t>(x) * static_cast<size_t>(channels);
            unsigned r = p[0], g = channels >= 3 ? p[1] : p[0], b = channels >= 3 ? p[2] : p[0];
            if (alpha) {
                unsigned a = p[channels - 1];
                r = (r * a + 255 * (255 - a)) / 255;
                g = (g * a + 255 * (255 - a)) / 255;
                b = (b * a + 255 * (255 - a)) / 255;
            }
            out[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                static_cast<uint8_t>((306 * r + 601 * g + 117 * b + 512) >> 10);
        }
    }
    return out;
}

}  // namespace

Result detect_qr(const Request& r) {
    std::vector<std::string> payloads;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    for (const auto& path : r.paths.value_or(std::vector<std::string>{})) {
        // A file that is missing or holds no image is passed over.
        GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        if (!image) continue;
        const int width = gdk_pixbuf_get_width(image);
        const int height = gdk_pixbuf_get_height(image);
        std::vector<uint8_t> grey = grey_levels(image);
        g_object_unref(image);
        auto read = [&] {
            bool any = false;
            for (const auto& code :
                 ZXing::ReadBarcodes(ZXing::ImageView(grey.data(), width, height, ZXing::ImageFormat::Lum), hints)) {
                if (!code.isValid()) continue;
                any = true;
                std::string text = code.text();
                bool seen = false;
                for (const auto& p : payloads) seen = seen || p == text;
                if (!seen) payloads.push_back(std::move(text));
            }
            return any;
        };
        // This ZXing reads dark codes on light ground only; a light code on
        // dark ground (a dark-themed page, a negative) reads inverted.
        if (!read()) {
            for (auto& v : grey) v = static_cast<uint8_t>(255 - v);
            read();
        }
    }
    return {{"payloads", payloads}};
}

}  // namespace devicekey
