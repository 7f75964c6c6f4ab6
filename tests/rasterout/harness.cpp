#include "harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace qxtest {

JobSettings Settings(int qualityCode, int mediaCode) {
    JobSettings s;
    std::memset(&s, 0, sizeof s);
    s.modelId = 130;
    s.mediaCode = static_cast<std::int16_t>(mediaCode);
    s.qualityCode = static_cast<std::int16_t>(qualityCode);
    s.resolution = 600;
    s.depthFlag = 1;
    s.moduleHandle = 1;
    return s;
}

Pieces PiecesOf(const OutputList* list) {
    Pieces out;
    EXPECT_EQ(list->first, &list->pieces[0]);
    for (int i = 0; i < list->count; ++i)
        out.emplace_back(list->pieces[i].data, list->pieces[i].data + list->pieces[i].length);
    return out;
}

Bytes Joined(const Pieces& pieces) {
    Bytes out;
    for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TestLine& TestLine::Set(int p, Bytes bytes, int bitsPerPixel) {
    const int width = static_cast<int>(bytes.size()) * (8 / bitsPerPixel);
    return Set(p, std::move(bytes), width, 0, 0);
}

TestLine& TestLine::Set(int p, Bytes bytes, int width, int firstPixel, int rightTrim) {
    plane[p].bytes = std::move(bytes);
    plane[p].present = true;
    plane[p].width = width;
    plane[p].firstPixel = firstPixel;
    plane[p].rightTrim = rightTrim;
    return *this;
}

LineRecord TestLine::Record() {
    LineRecord r;
    std::memset(&r, 0, sizeof r);
    r.lineNumber = number;
    for (int p = 0; p < 4; ++p) {
        if (!plane[p].present) continue;
        r.plane[p].data = plane[p].bytes.data();
        r.plane[p].width = static_cast<std::int16_t>(plane[p].width);
        r.plane[p].firstPixel = static_cast<std::int16_t>(plane[p].firstPixel);
        r.plane[p].rightTrim = static_cast<std::int16_t>(plane[p].rightTrim);
    }
    return r;
}

Session::Session() { EXPECT_EQ(OutputOpen(&ctx_), OUT_OPEN_OK); }
Session::~Session() { OutputClose(&ctx_); }

void Session::StartJob(const JobSettings& s) {
    ASSERT_EQ(Init(s), OUT_OK);
    ASSERT_EQ(InitPart(s), OUT_OK);
}

Pieces Session::Complete(std::int16_t status, OutputList* list) {
    EXPECT_EQ(status, OUT_OK);
    if (status != OUT_OK) return {};
    Pieces pieces = PiecesOf(list);
    EXPECT_EQ(OutputComplete(&ctx_, 0), OUT_OK);
    return pieces;
}

Pieces Session::Produce(TestLine& line) {
    LineRecord r = line.Record();
    OutputList* list = nullptr;
    const std::int16_t st = OutputProduce(&ctx_, &r, &list);
    return Complete(st, list);
}

Pieces Session::Flush() {
    OutputList* list = nullptr;
    const std::int16_t st = OutputFlush(&ctx_, &list);
    return Complete(st, list);
}

Pieces Session::FormFeed(int pageLength) {
    OutputList* list = nullptr;
    const std::int16_t st = OutputFormFeed(&ctx_, &list, pageLength);
    return Complete(st, list);
}

Bytes Trimmed(Bytes b) {
    while (!b.empty() && b.back() == 0) b.pop_back();
    return b;
}

void StreamDecoder::Error(const std::string& what) { errors.push_back(what); }

bool StreamDecoder::DecodeLine(const std::uint8_t*& p, const std::uint8_t* end, Bytes* line) {
    while (p < end) {
        const std::uint8_t h = *p++;
        if (h == 0x80) return true;
        if (h < 0x80) {
            const int n = h + 1;
            if (end - p < n) return false;
            line->insert(line->end(), p, p + n);
            p += n;
        } else {
            if (p == end) return false;
            line->insert(line->end(), 257 - h, *p++);
        }
    }
    return false;
}

void StreamDecoder::Feed(const Bytes& stream) {
    const std::uint8_t* p = stream.data();
    const std::uint8_t* end = p + stream.size();
    while (p < end) {
        if (*p == 0x0C) {
            ++formFeeds;
            ++p;
            continue;
        }
        if (end - p < 5 || p[0] != 0x1B || p[1] != 0x28) return Error("not a command");
        const char letter = static_cast<char>(p[2]);
        const int length = p[3] | (p[4] << 8);
        const std::uint8_t* param = p + 5;
        if (end - param < length) return Error("command runs past the stream");
        p = param + length;
        const bool midBand = blockInBand_ != 0;
        switch (letter) {
            case 'I':
                if (length != 1 || param[0] != 1) Error("bad ESC ( I");
                ++pageHeaders;
                break;
            case 'J':
                if (length != 1) Error("bad ESC ( J");
                bandHeight = param[0];
                break;
            case 'L':
                if (midBand) Error("colour set inside a band");
                if (length == 1 && param[0] == 'K') {
                    colourSet_ = 1;
                } else if (length == 4 && std::memcmp(param, "KYMC", 4) == 0) {
                    colourSet_ = 2;
                } else {
                    Error("bad ESC ( L");
                }
                break;
            case 'e': {
                if (midBand) Error("skip inside a band");
                const int n = length == 2 ? (param[0] << 8) | param[1] : 0;
                if (n < 1 || n > 32767) Error("bad skip");
                cursor_ += n;
                break;
            }
            case 'F': {
                if (colourSet_ == 0) return Error("band block before a colour set");
                if (length == 2 && param[0] == 0x00 && param[1] == 0x80) {
                    ++markers;  // the marker block of the end-of-page feed
                    break;
                }
                Block block{blockInBand_, 0, {}};
                block.cursor = cursor_;
                const std::uint8_t* q = param;
                while (q < p) {
                    Bytes line;
                    if (!DecodeLine(q, p, &line)) return Error("encoded line not ended");
                    block.lines.push_back(Trimmed(std::move(line)));
                }
                if (length != 0 && static_cast<int>(block.lines.size()) != bandHeight)
                    Error("band block without band-height lines");
                blocks.push_back(std::move(block));
                if (++blockInBand_ == (colourSet_ == 1 ? 1 : 4)) {
                    blockInBand_ = 0;
                    ++cursor_;
                }
                break;
            }
            default:
                return Error(std::string("unknown command ") + letter);
        }
    }
}

std::map<std::int64_t, std::array<Bytes, 4>> StreamDecoder::Rebuild(int ringSize) const {
    std::map<std::int64_t, std::array<Bytes, 4>> sheet;
    std::map<std::pair<int, std::int64_t>, int> seen;
    for (const Block& b : blocks) {
        if (b.lines.empty()) continue;
        const std::int64_t band = b.plane == K ? b.cursor : b.cursor - (ringSize - 1);
        if (++seen[{b.plane, band}] > 1) ADD_FAILURE() << "band " << band << " sent twice";
        for (size_t i = 0; i < b.lines.size(); ++i) {
            if (b.lines[i].empty()) continue;
            sheet[band * bandHeight + static_cast<std::int64_t>(i)][b.plane] = b.lines[i];
        }
    }
    return sheet;
}

}  // namespace qxtest

namespace qxtest {

Bytes PageHeader(int bandHeight) {
    return {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01,
            0x1B, 0x28, 0x4A, 0x01, 0x00, static_cast<std::uint8_t>(bandHeight)};
}

Bytes Skip(int n) {
    return {0x1B,
            0x28,
            0x65,
            0x02,
            0x00,
            static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

Bytes Block(std::initializer_list<Bytes> lines) {
    Bytes data;
    for (const Bytes& l : lines) data.insert(data.end(), l.begin(), l.end());
    data.insert(data.begin(), {0x1B, 0x28, 0x46, static_cast<std::uint8_t>(data.size()),
                               static_cast<std::uint8_t>(data.size() >> 8)});
    return data;
}

Bytes BlankLines(int n) { return Bytes(n, 0x80); }

}  // namespace qxtest
