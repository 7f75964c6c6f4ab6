// The benchmarks' input pictures: qx-print-quality photo OUT.png W H writes the photo-like
// picture; qx-print-quality pdf IN.png OUT.pdf puts a picture on an A4 page for Ghostscript.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "print_quality.h"

namespace qxquality {

// Returns an exit status, 0 once the picture is written and 1 if writing fails.
int WritePhoto(const std::string& path, int width, int height) {
    const Rgb p = Photo(width, height);
    return WritePng(path, p.width, p.height, p.px) ? 0 : 1;
}

// A one-page A4 PDF of a picture, fitted and centred within the margins, for Ghostscript:
// the pixels as one Flate-coded RGB image.
int Pdf(const std::string& in, const std::string& out) {
    Rgb pic = ReadPng(in);
    if (pic.width == 0) {
        std::fprintf(stderr, "qx-print-quality: cannot read %s\n", in.c_str());
        return 1;
    }
    // The turn is clockwise: the new top left pixel comes from the old bottom left, and the old
    // top left lands at the top right. Square and upright pictures stay as they are.
    if (pic.width > pic.height) {  // turned a quarter, as qxtool turns it to fill the page
        Rgb turned;
        turned.width = pic.height, turned.height = pic.width;
        turned.px.resize(pic.px.size());
        for (int y = 0; y < turned.height; ++y)
            for (int x = 0; x < turned.width; ++x)
                std::memcpy(
                    &turned.px[(static_cast<std::size_t>(y) * turned.width + x) * 3],
                    &pic.px[(static_cast<std::size_t>(pic.height - 1 - x) * pic.width + y) * 3], 3);
        pic = std::move(turned);
    }
    constexpr double kA4Width = 595.28, kA4Height = 841.89, kMargin = 9;  // points
    // The smaller ratio keeps both sides within the margins. For 1200 x 1600 pixels the width
    // decides with 577.28 / 1200 = 0.481, giving 577.28 x 769.71 points placed at x = 9, y =
    // 36.09.
    const double scale =
        std::min((kA4Width - 2 * kMargin) / pic.width, (kA4Height - 2 * kMargin) / pic.height);
    const double w = pic.width * scale, h = pic.height * scale;
    const double x = (kA4Width - w) / 2, y = (kA4Height - h) / 2;
    // Going in, packedSize is the room for the worst case; compress2 sets it to the size really
    // used, which the image's /Length must state.
    uLongf packedSize = compressBound(static_cast<uLong>(pic.px.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, pic.px.data(), static_cast<uLong>(pic.px.size()),
                  Z_BEST_SPEED) != Z_OK)
        return 1;
    packed.resize(packedSize);
    char content[256];
    std::snprintf(content, sizeof content, "q %.3f 0 0 %.3f %.3f %.3f cm /Im0 Do Q\n", w, h, x, y);
    // The position fixes the object number, index 0 being object 1, and the references inside the
    // strings rely on it. The image comes last and stays open after "stream", because its binary
    // data is written separately in the loop.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /XObject << /Im0 "
        "5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + std::to_string(std::strlen(content)) + " >>\nstream\n" + content +
            "endstream",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(pic.width) + " /Height " +
            std::to_string(pic.height) +
            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
            std::to_string(packed.size()) + " >>\nstream\n"};
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) return 1;
    std::string head = "%PDF-1.4\n";
    std::vector<long> offsets;
    // Counts every byte written, as the xref table needs exact file offsets. The header takes 9
    // bytes, so object 1 starts at 9. Binary mode keeps newlines from being translated and
    // shifting them.
    long at = static_cast<long>(head.size());
    std::fwrite(head.data(), 1, head.size(), f);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(at);
        std::string obj = std::to_string(i + 1) + " 0 obj\n" + objects[i];
        std::fwrite(obj.data(), 1, obj.size(), f);
        at += static_cast<long>(obj.size());
        if (i + 1 == objects.size()) {
            std::fwrite(packed.data(), 1, packed.size(), f);
            at += static_cast<long>(packed.size());
            const std::string end = "\nendstream";
            std::fwrite(end.data(), 1, end.size(), f);
            at += static_cast<long>(end.size());
        }
        const std::string close = "\nendobj\n";
        std::fwrite(close.data(), 1, close.size(), f);
        at += static_cast<long>(close.size());
    }
    std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (long o : offsets) {
        char line[32];
        // An xref entry must be exactly 20 bytes, hence the padded offset and the space before the
        // newline.
        std::snprintf(line, sizeof line, "%010ld 00000 n \n", o);
        xref += line;
    }
    // The xref text was never added to at, so at still holds the offset where the table begins, as
    // startxref requires.
    xref += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
            " /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    std::fwrite(xref.data(), 1, xref.size(), f);
    // Buffered data may reach the disk only on closing, so a failure there also gives status 1.
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace qxquality
