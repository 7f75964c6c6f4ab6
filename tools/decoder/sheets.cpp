// Putting the band blocks of a stream back into the four planes of every sheet.
#include <iterator>
#include <string>

#include "qxcore/decode.h"

namespace qxdecode {
namespace {

// A sheet of a million lines is 42 m at 600 lines per inch; skips could place lines much
// further down, and holding them would only cost memory.
constexpr long kMaxSheetLines = 1000000;

// Replays the parsed printer commands in order and puts each decoded band block at its raster
// lines in the right plane of the current sheet. RebuildSheets feeds the builder: StartPage for
// page starts up to a command, then NoteStart, then Take, and Finish once at the end. Take keeps
// the running state (band height, colour set, position down the sheet, blocks of an open
// four-plane band) that Band needs to place a block. Form feeds close a sheet through EndSheet.
// Problems are collected in the result and do not stop the rebuild.
class SheetBuilder {
  public:
    SheetBuilder(Bytes stream, const RebuildOptions& options, Rebuilt& out)
        : stream_(stream),
          ringSize_(options.ringSize < 1 ? 1 : options.ringSize),
          decoded_(options.decoded),
          out_(out) {}

    void Take(std::size_t index, const Command& c) {
        // Runs before the command itself is handled, so an unfinished colour band is closed with
        // the height it was sent with, even if this command is an ESC ( J that changes it.
        if (group_ != 0 && !(c.kind == CommandKind::Paren && c.letter == 'F')) {
            Problem(c.offset, "four-plane band cut short by " + CommandName(c) + " after " +
                                  std::to_string(group_) + " block(s)");
            AdvanceBand();
        }
        if (c.kind == CommandKind::FormFeed) {
            EndSheet();
            return;
        }
        if (c.kind != CommandKind::Paren || !c.complete) return;
        Bytes p = Parameters(stream_, c);
        switch (c.letter) {
            case 'I':
                if (p.size() != 1 || p[0] != 1) {
                    Problem(c.offset, "ESC ( I needs the one parameter byte 1");
                }
                break;
            case 'J':
                if (p.size() != 1 || p[0] == 0) {
                    Problem(c.offset, "ESC ( J needs one non-zero band height byte");
                } else {
                    // Affects later bands only: the position is kept in raster lines, not in
                    // bands, so bands of different heights can follow each other on a sheet.
                    height_ = p[0];
                }
                break;
            case 'L':
                if (p.size() == 1 && p[0] == 'K') {
                    set_ = 1;
                } else if (p.size() == 4 && p[0] == 'K' && p[1] == 'Y' && p[2] == 'M' &&
                           p[3] == 'C') {
                    set_ = 2;
                } else {
                    Problem(c.offset, "ESC ( L names neither \"K\" nor \"KYMC\"");
                }
                break;
            case 'e':
                if (p.size() != 2) {
                    Problem(c.offset, "ESC ( e needs two parameter bytes");
                } else if (NeedHeight(c)) {
                    // High byte first: 0x01 0x02 skips 1 * 256 + 2 = 258 bands.
                    long bands = (long{p[0]} << 8) | p[1];
                    if (bands == 0 || bands > 32767) {
                        Problem(c.offset, "ESC ( e skips " + std::to_string(bands) +
                                              " band(s); a skip is 1 to 32767 bands");
                    }
                    line_ += bands * height_;
                    // A skip counts as content, so a sheet holding nothing but skips is still put
                    // out by Finish.
                    Touch();
                }
                break;
            case 'F':
                Band(index, c, p);
                break;
            case 'p':
                if (auto f = ReadPageFormat(p)) {
                    format_ = f;
                } else {
                    Problem(c.offset, "ESC ( p needs 46 parameter bytes");
                }
                break;
            case 'd':
                // Parameters that give no resolution leave the earlier one in force, without a
                // problem entry.
                if (auto r = ReadResolution(p)) resolution_ = r;
                break;
            default:
                break;
        }
    }

    // A continuous page begins: its band 0 is band `band` of the sheet. The bands already
    // sent must all lie above it.
    void StartPage(std::size_t offset, long band) {
        if (group_ != 0) {
            Problem(offset, "four-plane band cut short by the page end after " +
                                std::to_string(group_) + " block(s)");
            AdvanceBand();
        }
        if (height_ <= 0) {
            Problem(offset, "continuous page before any band height (ESC ( J)");
            return;
        }
        const long line = band * height_;
        // Starting exactly at line_ is fine, as that line is still free. A start further up is
        // reported and then taken as given, so later rows may run into the "written twice" check
        // in Band.
        if (line < line_) {
            Problem(offset, "continuous page starts at band " + std::to_string(band) +
                                ", above bands already sent (up to line " +
                                std::to_string(line_ - 1) + ")");
        }
        line_ = line;
    }

    void Finish() {
        if (group_ != 0) {
            Problem(stream_.size(), "stream ends inside a four-plane band");
            AdvanceBand();
        }
        // A stream that ends right after a form feed gives no extra empty sheet. A form feed
        // itself closes a sheet even when nothing was placed on it.
        if (touched_) EndSheet();
    }

  private:
    void Problem(std::size_t offset, std::string what) {
        out_.problems.push_back({offset, std::move(what)});
    }

    bool NeedHeight(const Command& c) {
        if (height_ > 0) return true;
        Problem(c.offset, CommandName(c) + " before any band height (ESC ( J)");
        return false;
    }

    void Touch() {
        // Only the first content of a sheet sets its offset, and it is set to where the sheet
        // began, not to where that content lies.
        if (!touched_) sheet_.offset = sheetStart_;
        touched_ = true;
    }

    void AdvanceBand() {
        group_ = 0;
        line_ += height_;
    }

    // The lines of a band block, decoded here or ahead.
    std::vector<DecodedLine> Lines(std::size_t index, const Command& c, Bytes data) {
        // Blocks decoded ahead are looked up by command index, so that vector must run parallel to
        // the parsed commands. Without an entry for the index the block is decoded on the spot.
        if (!decoded_ || index >= decoded_->size()) {
            return DecodeBand(data, c.paramOffset, out_.problems);
        }
        DecodedBlock& block = (*decoded_)[index];
        // Adding the block's problems only now keeps them among the others in stream order,
        // however early the block was decoded. Problems and lines are moved out, so a decoded
        // vector serves one rebuild only.
        out_.problems.insert(out_.problems.end(), std::make_move_iterator(block.problems.begin()),
                             std::make_move_iterator(block.problems.end()));
        return std::move(block.lines);
    }

    void Band(std::size_t index, const Command& c, Bytes data) {
        // The marker block of the end-of-page feed is no encoded line; everything else is.
        const bool marker = set_ == 1 && IsEndOfPageMarker(data);
        std::vector<DecodedLine> lines;
        // Done before the height and colour set checks, so coding errors are reported even for a
        // block that cannot be placed.
        if (!marker) lines = Lines(index, c, data);
        if (!NeedHeight(c)) return;
        if (set_ == 0) {
            Problem(c.offset, "band block before any colour set (ESC ( L)");
            return;
        }
        Touch();
        BandPlacement placed;
        placed.command = index;
        // The current sheet is not in the list yet; the list's size is the index it will get
        // there.
        placed.sheet = static_cast<int>(out_.sheets.size());
        // In the KYMC set the planes follow by position: the count of blocks already taken is the
        // plane number, 0 for K up to 3 for C.
        placed.plane = set_ == 1 ? 0 : group_;
        placed.lines = static_cast<int>(lines.size());
        if (marker) {
            placed.marker = true;
            placed.lines = 0;
            placed.firstRow = line_;
            out_.bands.push_back(placed);
            AdvanceBand();
            return;
        }
        // An empty block stands for a blank band and needs no line count.
        if (!data.empty() && placed.lines != height_) {
            Problem(c.offset, "band block holds " + std::to_string(placed.lines) +
                                  " line(s); the band height is " + std::to_string(height_));
        }
        // Colour planes lie ringSize_ - 1 bands above the black sent with them. With ring size 3
        // and height 16 the delay is 32 lines, so at line_ 64 black starts at row 64 and colour at
        // row 32.
        long delay = placed.plane == 0 ? 0 : long{ringSize_ - 1} * height_;
        placed.firstRow = line_ - delay;
        auto& rows = sheet_.rows[placed.plane];
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Blank lines are passed over before the range checks, so the delayed blank colour
            // lines at the top of a sheet raise no problem.
            if (lines[i].bytes.empty()) continue;
            ++placed.dataLines;
            long row = placed.firstRow + static_cast<long>(i);
            if (row < 0) {
                Problem(lines[i].offset, std::string("plane ") + PlaneName(placed.plane) +
                                             " data above the top of the sheet (ring size " +
                                             std::to_string(ringSize_) + ")");
                continue;
            }
            if (row >= kMaxSheetLines) {
                Problem(lines[i].offset, "raster line " + std::to_string(row) +
                                             " lies beyond the " + std::to_string(kMaxSheetLines) +
                                             " lines a sheet may hold");
                continue;
            }
            // A plane grows only as far as its last line with data, so the planes of one sheet can
            // differ in length and a blank one stays empty.
            if (rows.size() <= static_cast<std::size_t>(row)) rows.resize(row + 1);
            if (!rows[row].empty()) {
                Problem(lines[i].offset, "raster line " + std::to_string(row) + " of plane " +
                                             PlaneName(placed.plane) + " written twice");
            }
            // On a double write the later line replaces the earlier one.
            rows[row] = std::move(lines[i].bytes);
        }
        out_.bands.push_back(placed);
        // A K block is a whole band by itself, and the short circuit leaves group_ alone; a KYMC
        // band moves on only after its last plane.
        if (set_ == 1 || ++group_ == kPlanes) AdvanceBand();
    }

    void EndSheet() {
        sheet_.format = format_;
        sheet_.resolution = resolution_;
        sheet_.bandHeight = height_;
        // Rounds up to whole bands: 40 lines at height 16 give (40 + 15) / 16 = 3.
        sheet_.bands = height_ > 0 ? (line_ + height_ - 1) / height_ : 0;
        if (!touched_) sheet_.offset = sheetStart_;
        out_.sheets.push_back(std::move(sheet_));
        // Only the state of the sheet is reset. Height, colour set, format and resolution carry
        // over to the next sheet until a command changes them.
        sheet_ = Sheet{};
        line_ = 0;
        touched_ = false;
        group_ = 0;
        // The new sheet starts right after the form feed, at the offset NoteStart left.
        sheetStart_ = pendingStart_;
    }

  public:
    // Must come before Take for the same command, because EndSheet inside Take reads this value.
    void NoteStart(std::size_t offset) { pendingStart_ = offset; }

  private:
    Bytes stream_;
    int ringSize_;
    // Null when nothing was decoded ahead; otherwise the caller's vector, which Lines empties as
    // it goes.
    std::vector<DecodedBlock>* decoded_;
    Rebuilt& out_;
    Sheet sheet_;
    std::optional<PageFormat> format_;
    std::optional<Resolution> resolution_;
    int height_ = 0;
    // 0 before any ESC ( L, 1 for K alone, 2 for KYMC.
    int set_ = 0;
    int group_ = 0;  // blocks of the current four-plane band already taken
    long line_ = 0;  // raster line of the next band on the sheet
    bool touched_ = false;
    std::size_t sheetStart_ = 0;
    std::size_t pendingStart_ = 0;
};

}  // namespace

void DecodeBlock(Bytes stream, const Command& command, DecodedBlock& block) {
    if (command.kind != CommandKind::Paren || !command.complete || command.letter != 'F') return;
    // Uses the same base offset as SheetBuilder::Lines, so problems carry the same stream offsets
    // either way. It writes only to the given block.
    block.lines = DecodeBand(Parameters(stream, command), command.paramOffset, block.problems);
}

Rebuilt RebuildSheets(Bytes stream, const ParsedStream& parsed, const RebuildOptions& options,
                      std::span<const PageStart> starts) {
    Rebuilt out;
    SheetBuilder builder(stream, options, out);
    std::size_t next = 0;
    for (std::size_t i = 0; i < parsed.commands.size(); ++i) {
        const Command& c = parsed.commands[i];
        // The starts must be sorted by offset. One that falls on a command's own offset takes
        // effect before that command.
        for (; next < starts.size() && starts[next].offset <= c.offset; ++next) {
            builder.StartPage(starts[next].offset, starts[next].band);
        }
        builder.NoteStart(c.offset + c.size);
        builder.Take(i, c);
    }
    // Starts behind the last command still apply, and must do so before Finish closes the sheet.
    for (; next < starts.size(); ++next) builder.StartPage(starts[next].offset, starts[next].band);
    builder.Finish();
    return out;
}

}  // namespace qxdecode
