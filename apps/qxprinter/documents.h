// The document formats qxprinter prints besides the raster PAPPL streams to the driver (PWG
// and Apple raster): PNG and JPEG through qxprint's picture readers, PDF rendered by
// Ghostscript. Every other format is refused when the job is submitted.
#pragma once

#include <pappl/pappl.h>

#include <functional>
#include <memory>
#include <string>

#include "qxcore/print.h"

namespace qxprinter {

// Adds the document filters to the system: what PAPPL then advertises in
// document-format-supported.
void AddDocumentFilters(pappl_system_t* system);

// ---- PDF (pdf.cpp) ---------------------------------------------------------------------------

// How Ghostscript renders a job's PDF, at the job's resolution: with print-scaling auto,
// fitted to the job's sheet (turned where the page's orientation is not the sheet's); with
// fit, fill or none, each page at its own size, placed on the printable area as the print
// library places a picture with that scaling.
struct PdfRendering {
    double widthPoints = 0, heightPoints = 0;
    int xdpi = 0, ydpi = 0;
    bool grey = false;
    qxprint::Scaling scaling = qxprint::Scaling::Auto;
};

// Whether this system has the Ghostscript that renders PDF for the printer.
bool CanRenderPdf();

// Renders the PDF at `path` page by page into the job's writer (asked for once the first page
// has come). Throws qxprint::Error naming what went wrong: a file that is no PDF, a PDF
// Ghostscript cannot render, more pages or time than a job may take. A cancelled job stops it.
void PrintPdf(pappl_job_t* job, const std::string& path, const PdfRendering& rendering,
              const std::function<qxprint::JobWriter&()>& writer);

}  // namespace qxprinter
