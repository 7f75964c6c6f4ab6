// The DLLs as the driver's other components use them: loaded by name with LoadLibraryW,
// every export taken by its plain name with GetProcAddress and called through __stdcall
// function pointer types of this file's own (a callee that did not remove its arguments
// would leave the stack off and crash the caller). The program does not link the DLLs.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if QX_HAVE_MODELBASE
#include "qxcore/modelbase.h"
#include "spooler_support.h"
#endif
#if QX_HAVE_RASTEROUT
#include "qxcore/rasterout.h"
#endif
#if QX_HAVE_CALIBRATE
#include "qxcore/calibrate.h"
#endif

namespace {

// A DLL loaded by name from the program's directory, freed at the end of the test.
class Dll {
  public:
    explicit Dll(const wchar_t* name) : module_(LoadLibraryW(name)) {}
    ~Dll() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    Dll(const Dll&) = delete;
    Dll& operator=(const Dll&) = delete;

    HMODULE module() const { return module_; }

    // The export of that plain name, cast to the caller's function pointer type.
    template <typename Fn>
    Fn get(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

  private:
    HMODULE module_;
};

struct Export {
    const char* name;
    int argumentBytes;  // what the callee removes from the stack
};

// Every export is there under its plain name and under no decorated one.
void expectExports(const Dll& dll, const std::vector<Export>& exports) {
    for (const Export& e : exports) {
        EXPECT_NE(GetProcAddress(dll.module(), e.name), nullptr) << e.name;
        const std::string decorated = std::string(e.name) + "@" + std::to_string(e.argumentBytes);
        EXPECT_EQ(GetProcAddress(dll.module(), decorated.c_str()), nullptr) << decorated;
    }
}

#if QX_HAVE_MODELBASE

using AccessFn = int32_t(__stdcall*)(uint32_t, const QueryContext*, uint32_t, void*, uint32_t*);

static_assert(sizeof(QueryContext) == 28);
static_assert(offsetof(QueryContext, printerName) == 24);

TEST(ModelbaseDll, EveryDatabaseAnswersThroughItsPlainName) {
    Dll dll(L"modelbase.dll");
    ASSERT_NE(dll.module(), nullptr) << "LoadLibraryW(modelbase.dll) failed: " << GetLastError();
    expectExports(dll, {{"TVO_AccessRootDataBase", 20},
                        {"TVO_AccessDrvDataBase", 20},
                        {"TVO_AccessLMDataBase", 20},
                        {"TVO_AccessMntDataBase", 20},
                        {"TVO_AccessPADataBase", 20},
                        {"TVO_AccessSMDataBase", 20},
                        {"qxModelbaseFaultInject", 8}});
    // Each export with the first number of its block (which no database answers) and with
    // no context; a printer name that names no printer is no error by itself.
    struct Case {
        const char* name;
        uint32_t firstOfBlock;
    } cases[] = {{"TVO_AccessRootDataBase", 0},   {"TVO_AccessDrvDataBase", 4096},
                 {"TVO_AccessLMDataBase", 8192},  {"TVO_AccessMntDataBase", 12288},
                 {"TVO_AccessPADataBase", 16384}, {"TVO_AccessSMDataBase", 24576}};
    QueryContext context{};
    context.printerName = u"No Such Printer";
    for (const Case& c : cases) {
        AccessFn access = dll.get<AccessFn>(c.name);
        ASSERT_NE(access, nullptr) << c.name;
        uint32_t size = 0xDEADBEEF;
        uint8_t buffer[16];
        EXPECT_EQ(access(c.firstOfBlock, &context, sizeof buffer, buffer, &size), DB_NO_VALUE)
            << c.name;
        EXPECT_EQ(access(c.firstOfBlock + 1, nullptr, sizeof buffer, buffer, &size), DB_NO_CONTEXT)
            << c.name;
        EXPECT_EQ(size, 0xDEADBEEFu) << c.name;
    }
}

// The port-mode part of composite item 4120 follows the printer's ZelUI_CustomECPMode value,
// read from the spooler through a printer the call opens by name or through the caller's
// handle.
TEST(ModelbaseDll, PrinterDataThroughTheSpoolerByNameAndByHandle) {
    Dll dll(L"modelbase.dll");
    AccessFn drv = dll.get<AccessFn>("TVO_AccessDrvDataBase");
    ASSERT_NE(drv, nullptr);
    const std::u16string printer = u"QX Loader Test";
    std::vector<int32_t> options(95, 0);
    QueryContext byName{};
    byName.intOptCount = static_cast<uint32_t>(options.size());
    byName.intOpts = options.data();
    byName.printerName = printer.c_str();

    // The text after the 65-byte clock block, or the return code as text.
    auto portPart = [&](const QueryContext& context) -> std::string {
        std::vector<uint8_t> buffer(1024);
        uint32_t size = 0;
        int32_t code =
            drv(4120, &context, static_cast<uint32_t>(buffer.size()), buffer.data(), &size);
        if (code != DB_OK) return "code " + std::to_string(code);
        if (size < 65) return "short answer";
        return std::string(buffer.begin() + 65, buffer.begin() + size);
    };
    struct Case {
        const char* value;
        const char* mode;
    } cases[] = {{"ZelUI_CustomECPMode=0\n", "SelectParallel=Nibble\n"},
                 {"ZelUI_CustomECPMode=1\n", "SelectParallel=ECP\n"},
                 {"", "SelectParallel=ECP\n"}};  // no value: the default, ECP
    for (const Case& c : cases) {
        ASSERT_EQ(qxtest::spooler::ReplaceValues(printer, c.value), "");
        const std::string named = portPart(byName);
        EXPECT_NE(named.find(c.mode), std::string::npos) << c.value << named;

        HANDLE handle = nullptr;
        ASSERT_TRUE(OpenPrinterW(reinterpret_cast<LPWSTR>(const_cast<char16_t*>(printer.c_str())),
                                 &handle, nullptr));
        QueryContext byHandle = byName;
        byHandle.hPrinter = handle;
        byHandle.printerName = nullptr;
        EXPECT_EQ(portPart(byHandle), named) << c.value;
        ClosePrinter(handle);
    }
    QueryContext noPrinter = byName;
    noPrinter.printerName = nullptr;
    EXPECT_EQ(portPart(noPrinter), "code -4");
    qxtest::spooler::RemovePrinter(printer);
}

#endif  // QX_HAVE_MODELBASE

#if QX_HAVE_RASTEROUT

using OutputOpenFn = int16_t(__stdcall*)(OutputContext**);
using OutputInitFn = int16_t(__stdcall*)(OutputContext**, const JobSettings*);
using OutputInitTwoFn = int16_t(__stdcall*)(OutputContext**, const JobSettings*, int16_t);
using OutputInitPartFn = int16_t(__stdcall*)(OutputContext**, const JobSettings*);
using OutputProduceFn = int16_t(__stdcall*)(OutputContext**, const LineRecord*, OutputList**);
using OutputFlushFn = int16_t(__stdcall*)(OutputContext**, OutputList**);
using OutputFormFeedFn = int16_t(__stdcall*)(OutputContext**, OutputList**, int32_t);
using OutputCompleteFn = int16_t(__stdcall*)(OutputContext**, uint32_t);
using OutputCloseFn = void(__stdcall*)(OutputContext**);
using FaultInjectFn = int32_t(__stdcall*)(int32_t, int32_t);

static_assert(sizeof(JobSettings) == 192);
static_assert(offsetof(JobSettings, moduleHandle) == 148);

class RasteroutDll : public ::testing::Test {
  protected:
    Dll dll{L"rasterout.dll"};
    OutputOpenFn open = dll.get<OutputOpenFn>("OutputOpen");
    OutputInitFn init = dll.get<OutputInitFn>("OutputInit");
    OutputInitTwoFn initTwo = dll.get<OutputInitTwoFn>("OutputInitTwo");
    OutputInitPartFn initPart = dll.get<OutputInitPartFn>("OutputInitPart");
    OutputProduceFn produce = dll.get<OutputProduceFn>("OutputProduce");
    OutputFlushFn flush = dll.get<OutputFlushFn>("OutputFlush");
    OutputFormFeedFn formFeed = dll.get<OutputFormFeedFn>("OutputFormFeed");
    OutputCompleteFn complete = dll.get<OutputCompleteFn>("OutputComplete");
    OutputCloseFn close = dll.get<OutputCloseFn>("OutputClose");

    // A page of quality 0 on plain paper at 600 dpi, whose table is found in `module`.
    static JobSettings settings(HMODULE module) {
        JobSettings s;
        std::memset(&s, 0, sizeof s);
        s.modelId = 130;
        s.resolution = 600;
        s.pageLength = 29700;
        s.moduleHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module));
        return s;
    }
};

TEST_F(RasteroutDll, ExportsArePlainNames) {
    ASSERT_NE(dll.module(), nullptr) << "LoadLibraryW(rasterout.dll) failed: " << GetLastError();
    expectExports(dll, {{"OutputOpen", 4},
                        {"OutputInit", 8},
                        {"OutputInitTwo", 12},
                        {"OutputInitPart", 8},
                        {"OutputProduce", 12},
                        {"OutputFlush", 8},
                        {"OutputFormFeed", 12},
                        {"OutputComplete", 8},
                        {"OutputClose", 4}});
}

TEST_F(RasteroutDll, PageThroughEveryExportWithItsOwnInstanceHandle) {
    ASSERT_NE(dll.module(), nullptr);
    OutputContext* context = nullptr;
    ASSERT_EQ(open(&context), OUT_OPEN_OK);
    ASSERT_NE(context, nullptr);

    // The QXTABLE resource is looked up in the module the settings name: the program has
    // none, rasterout.dll has it.
    JobSettings inProgram = settings(GetModuleHandleW(nullptr));
    EXPECT_EQ(init(&context, &inProgram), OUT_ERR_RESOURCE);
    JobSettings page = settings(dll.module());
    EXPECT_EQ(initTwo(&context, &page, 131), OUT_OK);
    EXPECT_EQ(init(&context, &page), OUT_OK);
    EXPECT_EQ(initPart(&context, &page), OUT_OK);

    uint8_t black[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0x81};
    LineRecord line;
    std::memset(&line, 0, sizeof line);
    line.lineNumber = 0;
    line.plane[0].data = black;
    line.plane[0].width = 64;
    OutputList* list = nullptr;
    ASSERT_EQ(produce(&context, &line, &list), OUT_OK);
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->count, 0);
    EXPECT_EQ(list->first, &list->pieces[0]);
    // The first piece opens the page with a command: ESC ( letter.
    ASSERT_GE(list->pieces[0].length, 2);
    EXPECT_EQ(list->pieces[0].data[0], 0x1B);
    EXPECT_EQ(list->pieces[0].data[1], 0x28);
    // Until the list is completed the context is busy.
    OutputList* again = nullptr;
    EXPECT_EQ(flush(&context, &again), OUT_ERR_BUSY);
    EXPECT_EQ(complete(&context, 0xDEADBEEFu), OUT_OK);

    // A form feed belongs to continuous mode only.
    EXPECT_EQ(formFeed(&context, &list, 100), OUT_ERR_PARAM);
    ASSERT_EQ(flush(&context, &list), OUT_OK);
    EXPECT_GT(list->count, 0);
    EXPECT_EQ(complete(&context, 0), OUT_OK);
    close(&context);
}

TEST_F(RasteroutDll, FaultHookIsExportedInTestBuilds) {
    auto inject = dll.get<FaultInjectFn>("qxRasteroutFaultInject");
    ASSERT_NE(inject, nullptr);
    inject(0, 1);  // the next allocation fails: the context block of OutputOpen
    OutputContext* context = nullptr;
    EXPECT_EQ(open(&context), OUT_OPEN_FAILED);
    close(&context);
    EXPECT_EQ(inject(-1, 0), -1);
}

#endif  // QX_HAVE_RASTEROUT

#if QX_HAVE_CALIBRATE

using QXCalibrationFn = int16_t(__stdcall*)(const CalibrationRequest*, CalibrationNames*,
                                            const int16_t*, const char16_t*, const char16_t*);
using CalFaultInjectFn = int32_t(__stdcall*)(int32_t, int32_t);

class CalibrateDll : public ::testing::Test {
  protected:
    Dll dll{L"calibrate.dll"};
    QXCalibrationFn calibrate = dll.get<QXCalibrationFn>("QXCalibration");

    static CalibrationNames names(const char* source) {
        CalibrationNames n;
        std::memset(&n, 0, sizeof n);
        std::strcpy(n.source_name, source);
        std::memset(n.result_name, 'x', sizeof n.result_name);
        std::memcpy(n.list_prefix, "QXCAL", 5);
        return n;
    }

    // A fresh empty directory under the user's temporary directory.
    static std::u16string freshDirectory() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        std::wstring dir = std::wstring(base) + L"qxloader" +
                           std::to_wstring(GetCurrentProcessId()) + L"_" +
                           std::to_wstring(GetTickCount());
        CreateDirectoryW(dir.c_str(), nullptr);
        return std::u16string(dir.begin(), dir.end());
    }
};

TEST_F(CalibrateDll, ExportsArePlainNames) {
    ASSERT_NE(dll.module(), nullptr) << "LoadLibraryW(calibrate.dll) failed: " << GetLastError();
    expectExports(dll, {{"QXCalibration", 20}, {"qxCalibrateFaultInject", 8}});
}

TEST_F(CalibrateDll, CallsThroughTheExportReturnItsCodes) {
    ASSERT_NE(calibrate, nullptr);
    std::u16string dir = freshDirectory();
    const int16_t neutral[6] = {0, 0, 0, 0, 0, 0};
    const int16_t bypass[6] = {0, -8, 0, 0, 0, 0};
    struct Case {
        int16_t inkSet;
        const int16_t* adjustments;
        int16_t result;
    } cases[] = {
        {2, neutral, CAL_ERR_INVALID},  // only ink set 1 is accepted
        {1, bypass, CAL_OK},            // the bypass value touches no file
        {1, neutral, CAL_ERR_FILE},     // the source table file is missing
    };
    for (const Case& c : cases) {
        CalibrationRequest request{1, c.inkSet, 2, 3, 4};
        CalibrationNames n = names("qxtab0.bin");
        EXPECT_EQ(calibrate(&request, &n, c.adjustments, dir.c_str(), dir.c_str()), c.result)
            << "ink set " << c.inkSet;
        EXPECT_STREQ(n.result_name, "qxtab0.bin");
    }
}

TEST_F(CalibrateDll, FaultHookIsExportedInTestBuilds) {
    auto inject = dll.get<CalFaultInjectFn>("qxCalibrateFaultInject");
    ASSERT_NE(inject, nullptr);
    EXPECT_EQ(inject(99, 0), -1);
    EXPECT_GE(inject(0, 0), 0);
}

#endif  // QX_HAVE_CALIBRATE

}  // namespace
