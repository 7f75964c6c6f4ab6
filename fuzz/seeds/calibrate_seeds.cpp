// Writes the seed corpora of the calibrate fuzz targets from the table files of the
// calibrate tests. Build and run by hand when the seeds are to change:
//   g++ -std=c++20 -I include -I src/calibrate/include -I tests/calibrate \
//       -I src/calibrate/builder -I src/calibrate fuzz/seeds/calibrate_seeds.cpp -o /tmp/seeds
//   /tmp/seeds fuzz/corpus
#include <filesystem>
#include <fstream>
#include <string>

#include "cal_support.h"

namespace fs = std::filesystem;
using qxtest::Bytes;

namespace {

void write(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

const char kAlphabet[] = "123456789abcdefghijklmnopqrstuvwxyz";

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The input of calibrate_call: a header of choices, the list, another list, the table file
// (see calibrate_call.cpp).
Bytes callInput(std::uint8_t key1, std::uint8_t pick, const std::string& list,
                const std::string& other, const Bytes& table) {
    Bytes b{key1, pick, 0, 0};  // keys, values, source name and prefix choices
    auto piece = [&b](const Bytes& s) {
        b.push_back(static_cast<std::uint8_t>(s.size()));
        b.push_back(static_cast<std::uint8_t>(s.size() >> 8));
        b.insert(b.end(), s.begin(), s.end());
    };
    piece(text(list));
    piece(text(other));
    b.insert(b.end(), table.begin(), table.end());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path out = argc > 1 ? argv[1] : "fuzz/corpus";
    const Bytes standard = qxtest::standardSource();
    // The small file of the calibrate failure sweeps: one record chunk, a plain and a
    // structured tone-table chunk.
    qxtest::TableFileBuilder b("QX sweep tables");
    b.records(1000, 0, {1200, 1201});
    b.tones(1200, qxtest::plainToneChunk(4, 10));
    b.tones(1201, qxtest::structuredToneChunk({{qxtest::kCountTag, 2},
                                               {qxtest::kBlockTag, 0xFFFFFFFFu},
                                               {qxtest::kBlockTag, 0xFFFFFFFFu}},
                                              {{2, 0xF8000010u, qxtest::kArrayOf256, 20},
                                               {0, 0xF8000010u, qxtest::kArrayOf256, 21}}));
    const Bytes sweep = b.build();
    // calibrate_table: one byte of adjustment values, then the source table file.
    auto table = [](std::uint8_t pick, const Bytes& t) {
        Bytes b{pick};
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };
    write(out / "calibrate_table" / "standard_neutral", table(0, standard));
    write(out / "calibrate_table" / "standard_mixed", table(1 + 2 * 3 + 1 * 27, standard));
    write(out / "calibrate_table" / "sweep_all", table(1 + 3 + 9 + 27, sweep));
    // calibrate_list: list text after a header of request keys and a source name choice.
    const std::string lists[] = {
        "7,1,2,3,tab1.tbl\r\n",
        " 7 , 1 , 2 , 3 , tab1.tbl \r\n8,2,3,4,TAB2.tbl\r\n-,12-,0,0,tab3.tbl\r\n",
        "7,1,2,3,tab1.tbl\r\n7,1,2,4,tab2.tbl\r\nlast line without its end",
        "4294967295,4294967295,0,0,tab1.tbl\n\n\r\r7,1,2,3,tabz.tbl\r\n",
    };
    int n = 0;
    for (const std::string& l : lists) {
        Bytes b{7, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0};
        b.insert(b.end(), l.begin(), l.end());
        write(out / "calibrate_list" / ("list" + std::to_string(++n)), b);
    }
    std::string full;
    for (int i = 0; i < 35; ++i)
        full += "7,9,0," + std::to_string(i) + ",tab" + kAlphabet[i] + ".tbl\r\n";
    // calibrate_call: whole calls on a list and a table file.
    write(out / "calibrate_call" / "new_list", callInput(7, 0, "", "", sweep));
    write(out / "calibrate_call" / "reuse", callInput(7, 0, "7,1,2,3,tab1.tbl\r\n", "", sweep));
    write(out / "calibrate_call" / "new_record",
          callInput(7, 1 + 3, "7,1,2,4,tab1.tbl\r\n", "8,1,2,3,tab2.tbl\r\n", standard));
    write(out / "calibrate_call" / "eviction", callInput(7, 2, full, "", sweep));
    write(out / "calibrate_call" / "malformed",
          callInput(7, 0, "7,1,2,3\r\n", "8,1,x,3,tab1.tbl\r\n", sweep));
    return 0;
}
