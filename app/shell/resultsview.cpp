/*
 * Builds the results view from the MDI client's configuration and frame buffer.
 */
#include "app/shell/resultsview.h"

#include "app/shell/drapcmdc.h"

TResultsView::TResultsView(dra::ui::MdiClient& area, DRAPCMDIClient& client)
    : dra::views::TResults(area, client.GetConfig(), client.GetFrameBuffer()) {}
