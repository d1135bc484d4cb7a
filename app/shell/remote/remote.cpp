// The remote-control object: construction and its response table.
#include "app/shell/remote/remote.h"

#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"

DRA_RESPONSE_TABLE(TRemote, TConfig,
                   dra::OnMessage<&TRemote::CcRQS>(CC_DISPLAY_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_LOG_DATA),
                   dra::OnMessage<&TRemote::CcRQS>(CC_LOG_RESULTS),
                   dra::OnMessage<&TRemote::CcRQS>(CC_REMOTE_SYNC),
                   dra::OnMessage<&TRemote::CcRQS>(CC_BLOCK_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_GAIN_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_LOGGING_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_POST_PROCESS_END),
                   dra::OnMessage<&TRemote::CcRQS>(CC_PRINT_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_STATISTICS_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_VELTRIM_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_OPERATION_341A))

TRemote::TRemote(dra::Handle client, dra::Handle mainWindow, TStatusBarState* statusBar, const char* exePath,
                 bool noInit)
    : TConfig(client, mainWindow, statusBar, exePath, noInit) {}

TRemote::~TRemote() = default;
