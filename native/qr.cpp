// QR codes in image files: gdk-pixbuf reads the image, ZXing finds the codes.
#include <algorithm>
#include <cstdint>
#include <future>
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

// Each grey level of a box of f x f pixels averaged into one: averaging
// smooths a photo's grain, which multiplies the finder candidates.
std::vector<uint8_t> box_scaled(const std::vector<uint8_t>& grey, int width, int height, int f, int& out_w,
                                int& out_h) {
    out_w = width / f;
    out_h = height / f;
    std::vector<uint8_t> out(static_cast<size_t>(out_w) * static_cast<size_t>(out_h));
    std::vector<unsigned> row(static_cast<size_t>(out_w));
    for (int y = 0; y < out_h; ++y) {
        std::fill(row.begin(), row.end(), 0u);
        for (int yy = 0; yy < f; ++yy) {
            const uint8_t* src = grey.data() + static_cast<size_t>(y * f + yy) * static_cast<size_t>(width);
            for (int x = 0; x < out_w; ++x)
                for (int xx = 0; xx < f; ++xx) row[static_cast<size_t>(x)] += src[x * f + xx];
        }
        for (int x = 0; x < out_w; ++x)
            out[static_cast<size_t>(y) * static_cast<size_t>(out_w) + static_cast<size_t>(x)] =
                static_cast<uint8_t>(row[static_cast<size_t>(x)] / static_cast<unsigned>(f * f));
    }
    return out;
}

std::vector<uint8_t> inverted(std::vector<uint8_t> grey) {
    for (auto& v : grey) v = static_cast<uint8_t>(255 - v);
    return grey;
}

std::vector<std::string> codes_in(const std::vector<uint8_t>& grey, int width, int height) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    std::vector<std::string> texts;
    for (const auto& code :
         ZXing::ReadBarcodes(ZXing::ImageView(grey.data(), width, height, ZXing::ImageFormat::Lum), hints))
        if (code.isValid()) texts.push_back(code.text());
    return texts;
}

// This ZXing reads dark codes on light ground only; a light code on dark
// ground (a dark-themed page, a negative) reads inverted. Both are looked
// for at once; the inverted answer counts only when the other has none.
std::vector<std::string> codes_either_way(const std::vector<uint8_t>& grey, int width, int height) {
    auto other =
        std::async(std::launch::async, [inv = inverted(grey), width, height] { return codes_in(inv, width, height); });
    std::vector<std::string> texts = codes_in(grey, width, height);
    std::vector<std::string> from_inverted = other.get();
    return texts.empty() ? from_inverted : texts;
}

// Pictures of at least this many pixels (a phone's photo) are read at half
// size first: a code one can photograph reads there, in a fraction of the
// time. A screen's capture (4K: 8.3 million) is read whole at once, so a
// small code beside a large one is not missed.
constexpr long kHalfFirstPixels = 9'000'000;

}  // namespace

Result detect_qr(const Request& r) {
    std::vector<std::string> payloads;
    for (const auto& path : r.paths.value_or(std::vector<std::string>{})) {
        // A file that is missing or holds no image is passed over.
        GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        if (!image) continue;
        const int width = gdk_pixbuf_get_width(image);
        const int height = gdk_pixbuf_get_height(image);
        std::vector<uint8_t> grey = grey_levels(image);
        g_object_unref(image);
        std::vector<std::string> texts;
        if (static_cast<long>(width) * height >= kHalfFirstPixels) {
            int w = 0, h = 0;
            std::vector<uint8_t> half = box_scaled(grey, width, height, 2, w, h);
            texts = codes_either_way(half, w, h);
        }
        if (texts.empty()) texts = codes_either_way(grey, width, height);
        for (auto& text : texts) {
            bool seen = false;
            for (const auto& p : payloads) seen = seen || p == text;
            if (!seen) payloads.push_back(std::move(text));
        }
    }
    return {{"payloads", payloads}};
}

}  // namespace devicekey
