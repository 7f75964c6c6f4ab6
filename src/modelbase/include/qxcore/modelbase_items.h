/* modelbase: the item numbers and integer option indices that have a role of their own.
 *
 * The library's own rules (the driver items, the computed items, the frame's item ranges) and
 * its callers (the print pipeline, the tools, the tests) name these numbers from here. Items
 * that are only looked up and copied are asked by their number as the database holds them.
 * Only the low 16 bits of an item number count. */
#pragma once

/* The item range of each export, and of the internal items that no export answers. */
enum {
    QX_ROOT_FIRST_ITEM = 1,
    QX_ROOT_LAST_ITEM = 4095,
    QX_DRV_FIRST_ITEM = 4097,
    QX_DRV_LAST_ITEM = 8191,
    QX_LM_FIRST_ITEM = 8193,
    QX_LM_LAST_ITEM = 12287,
    QX_MNT_FIRST_ITEM = 12289,
    QX_MNT_LAST_ITEM = 16383,
    QX_PA_FIRST_ITEM = 16385,
    QX_PA_LAST_ITEM = 20479,
    QX_INTERNAL_FIRST_ITEM = 20481,
    QX_INTERNAL_LAST_ITEM = 24575,
    QX_SM_FIRST_ITEM = 24577,
    QX_SM_LAST_ITEM = 28671
};

/* Root items. */
enum {
    QX_ROOT_VALUE_NAME = 8,        /* printer-data value name chosen by integer option 0 */
    QX_ROOT_STATUS_VALUE_NAME = 18 /* printer-data value name of a status key (string option 0) */
};

/* The value-name numbers of item QX_ROOT_VALUE_NAME that the library reads. */
enum {
    QX_VALUE_SILENT_MODE_TIME = 154 /* the quiet window of the quiet-mode block */
};

/* Drv items: paper, resolution and the driver's settings. */
enum {
    QX_DRV_PRINTABLE_AREA = 4097,   /* printable width and length, 0.01 mm */
    QX_DRV_MARGINS = 4098,          /* top and left margin, 0.01 mm */
    QX_DRV_PAPER_SIZE = 4099,       /* paper width and length, 0.01 mm */
    QX_DRV_USER_SIZE_AREA = 4100,   /* printable area of the user-defined size (computed) */
    QX_DRV_RESOLUTION = 4104,       /* dots per inch across and down */
    QX_DRV_SETTING_OPTIONS = 4107,  /* the integer option indices of the print settings */
    QX_DRV_OPTION_DEFAULTS = 4131,  /* pairs of an integer option index and its default */
    QX_DRV_SIZE_PAIR = 4146,        /* the width and length pair of options 25 and 26 */
    QX_DRV_PAGE_LENGTH_DOTS = 4147, /* paper length in dots */
    QX_DRV_MODEL_ID = 4157,         /* model id handed to the raster output */
    /* The page format as the page set-up's ESC ( p gives it to the printer, in 1/600-inch
     * dots: left and top margin (negative where borderless printing reaches past the sheet),
     * printable width and length, paper width and length. */
    QX_DRV_PAGE_FORMAT_DOTS = 4181,
    /* The number of ESC ( t parameters in the page set-up's print mode: 30, or 3 for the
     * short form. */
    QX_DRV_PRINT_MODE_BYTES = 4182
};

/* Drv list items: the choices of one setting as 20-byte list entries. A list of "all" values
 * holds every element of the setting's list; the others give the choices of the context. */
enum {
    QX_DRV_SOURCE_LIST = 4108, /* integer option 4, paper source */
    QX_DRV_ALL_SOURCES = 4109,
    QX_DRV_MEDIA_LIST = 4110, /* integer option 5, media type */
    QX_DRV_ALL_MEDIA = 4111,
    QX_DRV_PAPER_LIST = 4112,   /* integer option 28: the sizes the printer prints */
    QX_DRV_ALL_PAPERS = 4113,   /* every size the driver can name */
    QX_DRV_OPTION7_LIST = 4114, /* integer option 7 */
    QX_DRV_ALL_OPTION7 = 4115,
    QX_DRV_COLOUR_LIST = 4116,  /* colour settings (integer option 6) */
    QX_DRV_QUALITY_LIST = 4118, /* integer option 8: the qualities of the media */
    QX_DRV_ALL_QUALITIES = 4119,
    QX_DRV_BORDERLESS_CHOICES = 4173, /* integer option 81: the choices of the media */
    QX_DRV_ALL_BORDERLESS_CHOICES = 4174,
    QX_DRV_BORDERLESS_MEDIA = 4177, /* media types that allow borderless printing */
    QX_DRV_BORDERLESS_PAPERS = 4180 /* paper sizes that allow borderless printing */
};

/* Drv composite items (printer command sequences) and the colour record set. */
enum {
    QX_DRV_JOB_START = 4120,     /* clock, port-mode and mode-flag blocks */
    QX_DRV_PAGE_SETUP = 4121,    /* ESC ( b 1, the print-mode commands, ESC ( p, ESC ( l */
    QX_DRV_JOB_END = 4122,       /* ESC ( q 0 */
    QX_DRV_RESET = 4123,         /* ESC @ */
    QX_DRV_PRINT_OFF = 4124,     /* ESC ( b 0 */
    QX_DRV_PAGE_END = 4125,      /* one-band skip and form feed */
    QX_DRV_COLOUR_RECORDS = 4126 /* the four colour records of the job, 192 bytes */
};
#define QX_DRV_FIRST_COMPOSITE QX_DRV_JOB_START
#define QX_DRV_LAST_COMPOSITE QX_DRV_PAGE_END

/* Internal items: the default pairs of the lists, the values looked up per list entry, the
 * command part item of the composites and the item that stands for the locale. */
enum {
    QX_INT_OPTION7_DEFAULT = 20482,
    QX_INT_SOURCE_DEFAULT = 20483,
    QX_INT_MEDIA_DEFAULT = 20484,
    QX_INT_QUALITY_DEFAULT = 20485,
    QX_INT_QUALITY_VALUE_A = 20486, /* word 1 of a quality entry */
    QX_INT_QUALITY_VALUE_B = 20487, /* word 2 of a quality entry */
    QX_INT_COMMAND_PART = 20488,
    QX_INT_SOURCE_VALUE_B = 20491, /* word 3 of a source entry */
    QX_INT_SOURCE_VALUE_A = 20492, /* word 2 of a source entry */
    QX_INT_COLOUR_DEFAULT = 20493,
    QX_INT_PAPER_NAME_ID = 20494, /* word 2 of a paper entry */
    QX_INT_LOCALE = 20495,
    QX_INT_BORDERLESS_DEFAULT = 20496,
    QX_INT_BORDERLESS_PAPER_DEFAULT = 20497 /* named by item 4180, absent from this database */
};

/* Mnt items. */
enum {
    QX_MNT_CONTROL_PIECES = 12299 /* the pieces of the maintenance text control blocks */
};

/* Integer option indices (elements of QueryContext.intOpts). */
enum {
    QX_OPT_LOOKUP_BY = 0,     /* Drv: 1 looks up by media code, 0 by paper-size code */
    QX_OPT_SOURCE = 4,        /* paper source */
    QX_OPT_MEDIA = 5,         /* media type */
    QX_OPT_COLOUR = 6,        /* colour setting */
    QX_OPT_OPTION7 = 7,       /* the setting of lists 4114 and 4115 */
    QX_OPT_QUALITY = 8,       /* quality level, 1 to 5 */
    QX_OPT_MODE_SELECTOR = 9, /* second print-mode selector */
    QX_OPT_PAIR_WIDTH = 25,   /* a paper width and length, 0.01 mm (item 4146) */
    QX_OPT_PAIR_LENGTH = 26,
    QX_OPT_PAPER = 28,      /* paper-size code */
    QX_OPT_USER_WIDTH = 29, /* the user-defined paper size, 0.01 mm */
    QX_OPT_USER_LENGTH = 30,
    QX_OPT_MARGIN_MODE = 52,  /* QX_MARGIN_MODE_NONE prints without top and bottom margin */
    QX_OPT_MODE_FLAGS = 79,   /* flag word of the mode-flag command */
    QX_OPT_MODE_SETTING = 80, /* 16-bit setting of the mode-flag command */
    QX_OPT_BORDERLESS = 81    /* 1: borderless printing */
};

/* Option values with a meaning of their own. */
enum { QX_PAPER_A4 = 9, QX_PAPER_USER_SIZE = 256, QX_MARGIN_MODE_NONE = 5 };

/* The dots per inch of the page-format command's 32-bit fields and of item
 * QX_DRV_PAGE_FORMAT_DOTS. */
enum { QX_PAGE_FORMAT_DPI = 600 };

/* The integer option counts of the contexts the databases are asked with (as the other driver
 * components pass them); the colour record set needs options up to QX_OPT_BORDERLESS. */
enum {
    QX_ROOT_INT_OPTIONS = 1,
    QX_DRV_INT_OPTIONS = 95,
    QX_LM_INT_OPTIONS = 13,
    QX_MNT_INT_OPTIONS = 1,
    QX_PA_INT_OPTIONS = 4,
    QX_SM_INT_OPTIONS = 16
};
