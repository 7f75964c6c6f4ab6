// The calibration list parser and matcher on arbitrary text, in memory: the records parsed
// from any text survive being written out as list lines and parsed again; the record found
// for a request has its keys; a new name differs from the lower-cased source name only at
// the character before its last '.', and that character is one of '1' to 'z'.
//
// Input: key1 byte, key2 to key4 (32 bits each), source name choice (0: Tab0.TBL, else up
// to 15 bytes of the input), then the list text.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "list_file.h"
#include "scratch_dir.h"

namespace {

using namespace qxfuzz;

struct Parsed {
    std::int16_t result;
    std::int16_t count;
    qxcal::ListRecord* records;
    qxcal::MemBlock block{};
};

Parsed Parse(const std::uint8_t* data, std::size_t size) {
    Parsed p;
    p.result = qxcal::ParseListBuffer(data, size, &p.block, &p.records, &p.count);
    return p;
}

bool SameRecord(const qxcal::ListRecord& a, const qxcal::ListRecord& b) {
    return a.index == b.index && a.key1 == b.key1 && a.key2 == b.key2 && a.key3 == b.key3 &&
           a.key4 == b.key4 && std::memcmp(a.name, b.name, sizeof a.name) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchDir dir;  // an empty calibration directory: no other lists
    static const std::u16string cal = dir.root().u16string();
    Input in(data, size);
    CalibrationRequest request{static_cast<std::int8_t>(in.Byte()), 1, 0, 0, 0};
    request.key2 = static_cast<std::int32_t>(in.U32());
    request.key3 = static_cast<std::int32_t>(in.U32());
    request.key4 = static_cast<std::int32_t>(in.U32());
    std::string source = "Tab0.TBL";
    if (in.Byte() != 0) source = in.Text(15);
    const std::vector<std::uint8_t> text = in.Rest();

    Parsed p = Parse(text.data(), text.size());
    QX_FUZZ_CHECK(p.result == 0 || p.result == qxcal::CAL_FAIL);
    QX_FUZZ_CHECK(p.count >= 0 && p.count <= qxcal::kMaxListLines);
    if (p.result != 0) {
        QX_FUZZ_CHECK(p.count == 0);
        qxcal::MemRelease(&p.block);
        return 0;
    }
    // Written out the way the list writes lines, the records read back the same.
    std::string lines;
    for (int i = 0; i < p.count; ++i) {
        const qxcal::ListRecord& r = p.records[i];
        QX_FUZZ_CHECK(r.index == i + 1);
        QX_FUZZ_CHECK(std::memchr(r.name, 0, sizeof r.name) != nullptr);
        char line[128];
        std::snprintf(line, sizeof line, "%u,%u,%u,%u,%s\r\n",
                      static_cast<std::uint32_t>(static_cast<std::int32_t>(r.key1)),
                      static_cast<std::uint32_t>(r.key2), static_cast<std::uint32_t>(r.key3),
                      static_cast<std::uint32_t>(r.key4), r.name);
        lines += line;
    }
    Parsed again = Parse(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size());
    // A name that holds a comma or starts or ends with spaces cannot be written back as it
    // is; every other record must come back unchanged.
    bool writable = true;
    for (int i = 0; i < p.count; ++i) {
        const std::string n = p.records[i].name;
        writable = writable && n.find(',') == std::string::npos && !n.empty();
    }
    if (writable) {
        QX_FUZZ_CHECK(again.result == 0 && again.count == p.count);
        for (int i = 0; i < p.count; ++i) QX_FUZZ_CHECK(SameRecord(p.records[i], again.records[i]));
    }
    qxcal::MemRelease(&again.block);

    qxcal::CalibrationJob job{};
    CalibrationNames names{};
    std::memcpy(names.source_name, source.data(), source.size());
    std::memcpy(names.list_prefix, "abcde", 5);
    job.request = &request;
    job.names = &names;
    job.calibration_dir = cal.c_str();
    std::memcpy(job.source_name, source.data(), source.size());
    job.records = p.records;
    job.record_count = p.count;
    job.state = qxcal::CAL_STATE_NEW_RECORD;
    qxcal::BuildListName(&job);

    const int found = qxcal::FindRecord(&job);
    QX_FUZZ_CHECK(found >= -1 && found < p.count);
    if (found >= 0) {
        const qxcal::ListRecord& r = p.records[found];
        QX_FUZZ_CHECK(r.key1 == request.key1 && r.key2 == request.key2 && r.key3 == request.key3 &&
                      r.key4 == request.key4);
    }
    for (bool newList : {true, false}) {
        const std::int16_t named = qxcal::MakeNewName(&job, newList);
        QX_FUZZ_CHECK(named == 0 || named == CAL_ERR_FILE);
        const std::size_t length = strnlen(job.new_name, sizeof job.new_name);
        QX_FUZZ_CHECK(length < sizeof job.new_name);
        if (named != 0 || length == 0) continue;
        QX_FUZZ_CHECK(length == source.size());
        const std::size_t dot = source.rfind('.');
        QX_FUZZ_CHECK(dot != std::string::npos && dot > 0);
        for (std::size_t i = 0; i < length; ++i) {
            const char want =
                i == dot - 1
                    ? job.new_name[i]
                    : static_cast<char>(std::tolower(static_cast<unsigned char>(source[i])));
            if (i == dot - 1) {
                QX_FUZZ_CHECK(std::strchr("123456789abcdefghijklmnopqrstuvwxyz", want) != nullptr);
                QX_FUZZ_CHECK(want != 0);
            }
            QX_FUZZ_CHECK(job.new_name[i] == want);
        }
    }
    qxcal::MemRelease(&p.block);
    return 0;
}
