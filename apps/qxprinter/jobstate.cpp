// A job's state as clients read it: job-state-reasons with every job-state.
//
// PAPPL 1.3 leaves job-state-reasons out of a held job's attributes (Get-Job-Attributes,
// Get-Jobs, the job's notifications) when no reason bit is set, as it is for a job held with
// job-hold-until or Hold-Job; IPP wants the attribute with every job. This program's
// definition of the function that adds a job's state to an answer takes the library's place
// (PAPPL calls it through its procedure linkage table): the library's own attributes are made
// into a message of their own, and the reason the job waits ("job-hold-until-specified" for a
// held job, "none" for any other job without a reason) added where the library gave none. It
// runs while PAPPL holds the job's lock, so it asks the job nothing.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <cstring>

extern "C" void _papplJobCopyStateNoLock(pappl_job_t* job, ipp_tag_t group, ipp_t* ipp,
                                         cups_array_t* requested) {
    using Copy = void (*)(pappl_job_t*, ipp_tag_t, ipp_t*, cups_array_t*);
    static const Copy original =
        reinterpret_cast<Copy>(dlsym(RTLD_NEXT, "_papplJobCopyStateNoLock"));
    if (!original) return;
    char reasonsName[] = "job-state-reasons";
    if (requested && !cupsArrayFind(requested, reasonsName)) {
        original(job, group, ipp, requested);
        return;
    }
    ipp_t* own = ippNew();
    original(job, group, own, requested);
    ipp_attribute_t* state = ippFindAttribute(own, "job-state", IPP_TAG_ENUM);
    if (state && !ippFindAttribute(own, reasonsName, IPP_TAG_ZERO)) {
        const bool held = ippGetInteger(state, 0) == IPP_JSTATE_HELD;
        ippAddString(own, group, IPP_TAG_KEYWORD, reasonsName, nullptr,
                     held ? "job-hold-until-specified" : "none");
    }
    ippCopyAttributes(ipp, own, 0, nullptr, nullptr);
    ippDelete(own);
}
