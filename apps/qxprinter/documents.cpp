// The document formats qxprinter prints, and the refusal of every other one when a job is
// submitted.
//
// PAPPL 1.3 streams PWG and Apple raster to the driver's raster callbacks and hands every other
// format to the filter registered for it. Its own PNG filter loops for ever on a damaged file
// (its error path reads the file again, which fails again), and its JPEG filter prints what a
// damaged file leaves as a whole page; so PNG and JPEG go through qxprint's picture readers
// here, as qxtool prints them, by filters to the driver's own format, which PAPPL looks for
// before its own. PDF is rendered by Ghostscript (pdf.cpp) where it is installed.
//
// PAPPL 1.3 checks a submitted document-format against document-format-supported in the
// printer's attribute set that does not hold it, so it takes every format, and a format no
// filter takes then crashes the job's thread. The check is made here, after PAPPL's own
// validation of the document attributes (the library calls this program's definition through
// its procedure linkage table), against the document-format-supported PAPPL advertises.
//
// PAPPL 1.3 also takes the end of a connection in the middle of a document's data for the
// document's end and submits what came. The client's connection is looked at here when PAPPL
// submits the document's file (in the client's thread, after the document attributes were
// validated there), and a document that did not arrive whole ends its job, aborted, when the
// job is processed.
#include "documents.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"

namespace qxprinter {
namespace {

// The client whose request this thread works on, from the validation of its document.
thread_local pappl_client_t* tClient = nullptr;

// The jobs (printer id, job id) whose document's data was cut off.
std::mutex gCutMutex;
std::set<std::pair<int, int>> gCut;

std::pair<int, int> JobKey(pappl_job_t* job) {
    return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
}

// Whether the document's data of the client's request ended before the request said it would.
bool CutOff(pappl_client_t* client) {
    http_t* http = papplClientGetHTTP(client);
    return http && (httpGetRemaining(http) > 0 || httpError(http) != 0);
}

bool TakeCut(pappl_job_t* job) {
    std::lock_guard<std::mutex> lock(gCutMutex);
    return gCut.erase(JobKey(job)) > 0;
}

qxprint::Scaling ScalingOf(const pappl_pr_options_t* o) {
    switch (o->print_scaling) {
        case PAPPL_SCALING_FILL:
            return qxprint::Scaling::Fill;
        case PAPPL_SCALING_FIT:
            return qxprint::Scaling::Fit;
        case PAPPL_SCALING_NONE:
            return qxprint::Scaling::None;
        default:
            return qxprint::Scaling::Auto;
    }
}

std::string WithoutSpoolPath(pappl_job_t* job, std::string text) {
    const std::string path = papplJobGetFilename(job) ? papplJobGetFilename(job) : "";
    for (auto at = path.empty() ? std::string::npos : text.find(path); at != std::string::npos;
         at = text.find(path, at)) {
        text.replace(at, path.size(), "the document");
    }
    return text;
}

// A document filter's frame: the job's print options, its start and end around `write`.
bool Filter(pappl_job_t* job, pappl_device_t* device,
            const std::function<void(pappl_pr_options_t*, const WriterSource&)>& write) {
    if (TakeCut(job)) {
        papplJobSetMessage(job, "The document's data was cut off before its end.");
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The document's data was cut off before its end.");
        return false;
    }
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, true);
    if (!options) return false;
    bool ok = StartJob(job, options, device);
    if (ok) {
        ok = WriteDocument(job, options, [&](const WriterSource& writer) {
            try {
                write(options, writer);
            } catch (const qxprint::Error& e) {
                // The reasons name the document, not the spool file PAPPL keeps it in.
                throw qxprint::Error(WithoutSpoolPath(job, e.what()), e.reasons());
            }
        });
        // EndJob ends what StartJob began, whatever happened between.
        ok = EndJob(job, options, device) && ok;
    }
    papplJobDeletePrintOptions(options);
    return ok;
}

bool PrintPictureFile(pappl_job_t* job, pappl_device_t* device, void*) {
    return Filter(job, device, [job](pappl_pr_options_t* options, const WriterSource& writer) {
        auto picture = qxprint::OpenPicture(papplJobGetFilename(job));
        const int pages = qxprint::PrintPicture(writer(false), *picture, ScalingOf(options),
                                                [job] { return papplJobIsCanceled(job); });
        papplJobSetImpressions(job, pages);
        papplJobSetImpressionsCompleted(job, pages);
        // A damaged picture prints what its reader recovered, and its job ends aborted with
        // what the reader found, as every damaged document's does.
        const std::vector<std::string> damage = picture->Warnings();
        if (!damage.empty() && !papplJobIsCanceled(job)) {
            std::string text = "the picture is damaged";
            for (const auto& w : damage) text += "; " + w;
            throw qxprint::Error(text);
        }
    });
}

bool PrintPdfFile(pappl_job_t* job, pappl_device_t* device, void*) {
    return Filter(job, device, [job](pappl_pr_options_t* options, const WriterSource& writer) {
        const qxprint::PlanSummary plan = qxprint::Describe(*PlanFor(job, options, false));
        constexpr double kPointsPerMm = 72 / 25.4;
        PdfRendering r;
        r.widthPoints = plan.sheetWidthMm * kPointsPerMm;
        r.heightPoints = plan.sheetLengthMm * kPointsPerMm;
        r.xdpi = plan.xdpi;
        r.ydpi = plan.ydpi;
        r.grey = Monochrome(options);
        r.scaling = ScalingOf(options);
        PrintPdf(job, papplJobGetFilename(job), r,
                 [&]() -> qxprint::JobWriter& { return writer(r.grey); });
    });
}

bool Contains(ipp_attribute_t* attr, const char* value) {
    return attr && value && ippContainsString(attr, value);
}

}  // namespace

void AddDocumentFilters(pappl_system_t* system) {
    papplSystemAddMIMEFilter(system, "image/png", kDriverFormat, PrintPictureFile, nullptr);
    papplSystemAddMIMEFilter(system, "image/jpeg", kDriverFormat, PrintPictureFile, nullptr);
    if (CanRenderPdf()) {
        papplSystemAddMIMEFilter(system, "application/pdf", kDriverFormat, PrintPdfFile, nullptr);
    } else {
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "Ghostscript is not installed: PDF documents are not accepted.");
    }
}

// Whether the printer prints the document of a Print-Job, Validate-Job or Send-Document;
// otherwise the client is answered client-error-document-format-not-supported. The format is
// the one PAPPL detected in the document's data for application/octet-stream (Validate-Job
// has no data: octet-stream is taken as advertised, to be detected when the data comes).
bool CheckDocumentFormat(pappl_client_t* client) {
    const ipp_op_t op = papplClientGetOperation(client);
    if (op != IPP_OP_PRINT_JOB && op != IPP_OP_VALIDATE_JOB && op != IPP_OP_SEND_DOCUMENT) {
        return true;
    }
    ipp_t* request = papplClientGetRequest(client);
    ipp_attribute_t* given = ippFindAttribute(request, "document-format", IPP_TAG_MIMETYPE);
    ipp_attribute_t* detected =
        ippFindAttribute(request, "document-format-detected", IPP_TAG_MIMETYPE);
    const char* format = ippGetString(detected ? detected : given, 0, nullptr);
    if (!format) return true;  // PAPPL supplies the default when none was given
    const bool octets = std::strcmp(format, "application/octet-stream") == 0;
    if (octets && op == IPP_OP_VALIDATE_JOB) return true;

    bool supported = false;
    if (!octets) {
        ipp_t* attrs = papplPrinterGetDriverAttributes(papplClientGetPrinter(client));
        supported = Contains(ippFindAttribute(attrs, "document-format-supported", IPP_TAG_MIMETYPE),
                             format);
        ippDelete(attrs);
    }
    if (supported) return true;
    if (octets) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                              "The document's format is not one the printer knows.");
    } else {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                              "The printer does not print %s documents.", format);
    }
    if (given) {
        ipp_attribute_t* copy = ippCopyAttribute(papplClientGetResponse(client), given, 0);
        ippSetGroupTag(papplClientGetResponse(client), &copy, IPP_TAG_UNSUPPORTED_GROUP);
    }
    return false;
}

}  // namespace qxprinter

extern "C" bool _papplJobValidateDocumentAttributes(pappl_client_t* client) {
    using Validate = bool (*)(pappl_client_t*);
    static const Validate original =
        reinterpret_cast<Validate>(dlsym(RTLD_NEXT, "_papplJobValidateDocumentAttributes"));
    const ipp_op_t op = papplClientGetOperation(client);
    qxprinter::tClient = op == IPP_OP_PRINT_JOB || op == IPP_OP_SEND_DOCUMENT ? client : nullptr;
    if (original && !original(client)) return false;
    return qxprinter::CheckDocumentFormat(client);
}

extern "C" void _papplJobSubmitFile(pappl_job_t* job, const char* filename) {
    using Submit = void (*)(pappl_job_t*, const char*);
    static const Submit original =
        reinterpret_cast<Submit>(dlsym(RTLD_NEXT, "_papplJobSubmitFile"));
    pappl_client_t* client = qxprinter::tClient;
    if (client && papplClientGetPrinter(client) == papplJobGetPrinter(job) &&
        qxprinter::CutOff(client)) {
        std::lock_guard<std::mutex> lock(qxprinter::gCutMutex);
        qxprinter::gCut.insert(qxprinter::JobKey(job));
    }
    qxprinter::tClient = nullptr;
    if (original) original(job, filename);
}
