#pragma once
// The maintenance pages: a template in the printer's language, copied into a
// RAW job with the toolbox's own escapes replaced (the driver's version line,
// palette pictures as 24-bit rows, the colour-balance grid).

#include "toolbox/RawPrintJob.h"
#include "toolbox/TemplateFile.h"

#include <cstdint>
#include <vector>

// Results of the expander; 1 is success.
enum MaintenancePageError : int32_t {
    kPageShortWrite = -1,       // a write to the job fell short
    kPageTemplateEnded = -2,    // the template ended inside picture or grid data
    kPageBadPicture = -3,       // a palette mode other than 0 or 1, a row that does not fill the width
    kPageRowCountMissing = -4,  // a row's byte count missing
    kPageTemplateDamaged = -5,  // the template could not be read (damaged or cut compressed data)
    kPageShortBlock = -11,      // a counted block shorter than announced, or larger than the buffer
    kPageNumberAfterStarG = -12,
    kPageNumberAfterStarB = -13,
    kPageNumberAfterStarO = -14, // also ESC & b
    kPageNoXAfterStarX = -15,
    kPageNumberAfterStarX = -16,
    kPageNumberAfterAmpI = -17,
    kPageBadGrid = -19,          // a label bitmap missing or broken, a grid too large, no memory
};

// The label line the driver's version follows.
inline constexpr const char* kDriverVersionLabel = "    7. Driver Version...... ";

int32_t ExpandPageTemplate(CTemplateFile* page, CPageJob* job);
int32_t ExpandPaletteRaster(CTemplateFile* page, CPageJob* job, int32_t mode);
int32_t BuildColorBalanceTiles(CTemplateFile* page, CPageJob* job);

// A label bitmap of the colour-balance grid: rows of bits, most significant first.
struct LabelBitmap {
    uint32_t width = 0, height = 0, bytes_per_row = 0;
    std::vector<uint8_t> bits;
};
// Empty (width 0) when missing or broken.
LabelBitmap ReadLabelBitmap(CTemplateFile* page);
// Paints the labels of the six tiles of one output row (pixels of 3 bytes,
// `row_pixels` of them, tiles `tile_width` wide) from one row of a label
// bitmap `label_bits` pixels wide: the first 55 pixels of each tile, white
// for a set bit, black for a clear one. Pixels outside the row and bits
// outside the label are left alone.
void DrawTileLabels(uint8_t* row, uint32_t row_pixels, const uint8_t* label_row, uint32_t label_bits,
                    uint32_t tile_width);

// What SendMaintenancePage asks of the printer status that owns it.
class CMaintenancePageSite {
public:
    virtual ~CMaintenancePageSite() = default;
    // The connected port's index (0 for LPT1), -1 when not connected.
    virtual int GetConnectedPort() = 0;
    // Dialog 247 ("Preparing Maintenance Page.") and the wait cursor, while
    // the page is expanded.
    virtual void ShowPreparing() = 0;
    virtual void HidePreparing() = 0;
};

inline constexpr const char* kMaintenanceDocument = "VH Lumora Maintenance";

// Prints a template as a RAW job on the printer: the expander's result;
// -36 when the printer is not connected; 0 when the job did not start; -2
// or -3 from the template's open.
int32_t SendMaintenancePage(CMaintenancePageSite& site, const char* template_name, const char* printer_name,
                            const char* cdrom_folder);
