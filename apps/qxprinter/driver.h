// The printer driver of qxprinter: the driver data PAPPL advertises (from the model database)
// and the raster callbacks that hand each page's lines to qxprint.
#pragma once

#include <pappl/pappl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "qxcore/print.h"

namespace qxprinter {

constexpr const char* kDriverName = "qx-inkjet";
// The driver's own document format: none a client sends. PAPPL takes a document filter to
// this format before its own (documents.cpp), and prints an unfiltered document of it, which
// only an undetected application/octet-stream would be, with the driver's file callback,
// which refuses it.
constexpr const char* kDriverFormat = "application/octet-stream";
// The printer's one media source.
constexpr const char* kMediaSource = "main";

// The drivers this application offers (one: the printer model of the database).
int DriverCount();
pappl_pr_driver_t* Drivers();

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attrs,
                    void* context);
const char* AutoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId,
                            void* context);

// The raster callbacks' start and end of a job, which the document filters (documents.cpp)
// call around their pages, so that a job is started, ended and its failure reported one way.
bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool EndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
// Between them: `write` puts the document's pages into the job's writer, which it asks for
// when it has its first page (made for the job's options at the first call; `grey` for a grey
// document, which prints in black ink). What it throws ends the job with its reasons, as a
// failing raster callback does; false then.
using WriterSource = std::function<qxprint::JobWriter&(bool grey)>;
bool WriteDocument(pappl_job_t* job, pappl_pr_options_t* options,
                   const std::function<void(const WriterSource& writer)>& write);
// The plan the job's options make (what the writer is made for), and whether they ask for
// black ink only.
std::shared_ptr<const qxprint::Plan> PlanFor(pappl_job_t* job, const pappl_pr_options_t* options,
                                             bool grey);
bool Monochrome(const pappl_pr_options_t* options);

// The plan's settings for a job's options (the printer's stored values not named): paper by
// PWG name or size (the raster's own size when `paperAsked` is false: the job names neither
// media nor media-col), media type by keyword, the quality the media offers for the IPP
// quality, monochrome for every grey colour mode. Throws qxprint::Error for a paper or media
// type the printer does not have.
qxprint::Settings SettingsForOptions(const pappl_pr_options_t& options, bool paperAsked);

// The address of the media types' labels that the printers give as printer-strings-uri
// ("": none).
void SetStringsUri(const std::string& uri);

// Makes the printer's driver attributes anew once the printer has all of its own: PAPPL 1.3
// makes them before, and takes jpeg-k-octets-supported from a job-k-octets-supported the
// printer does not have yet (it answered 0-0: no JPEG of any size).
void RefreshDriverAttributes(pappl_printer_t* printer);

// The printer-data store's name for a PAPPL printer (the printer name; a name the store
// refuses, such as one starting with '.', gets a prefix).
std::string StoreName(pappl_printer_t* printer);

// Job starts (jobstart.cpp): the starter thread, begun once the printers are loaded, starts
// each printer's jobs one at a time while nothing else uses its device. The pages hold a
// printer's device through HoldDevice (false: still in use after a while) and ReleaseDevice.
void StartJobStarter(pappl_system_t* system);
// How long a PWG or Apple raster stream waits for the device (another job printing) before its
// job is aborted; set before the starter starts.
constexpr std::chrono::seconds kDefaultStreamWait{600};
void SetStreamWait(std::chrono::seconds wait);
bool HoldDevice(pappl_printer_t* printer);
void ReleaseDevice(pappl_printer_t* printer);

// The last Identify-Printer message of a printer, shown on its status page.
void SetIdentifyMessage(pappl_printer_t* printer, const std::string& message);

}  // namespace qxprinter
