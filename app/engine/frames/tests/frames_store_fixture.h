// The frame store fixture shared by the store's tests and its data-file walk tests: a store of
// six numbered frames over an in-memory host, frames filled and saved by the test.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "app/engine/frames/tests/frames_fixture.h"

namespace frames_test {

class FramesStore : public ::testing::Test {
 protected:
  void SetUp() override {
    TFrame<short>::LastRead() = {};
    host = MakeHost(6);
    store = std::make_unique<TFrameBuffer>(host.get());
  }
  // Gives numbered frame n data: a w x h header and pixels value + x.
  void Put(int n, int w = 8, int h = 4, short value = 100, bool protect = false) {
    DRAHeader hd = MakeHeader(*host, w, h);
    hd.WriteProtect = protect;
    store->SetFrameHeader(n, hd);
    store->ValidateFrame(n, true);
    TFrame<short>* f = store->GetFramePtr(n);
    ASSERT_NE(f, nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f->p[y][x] = static_cast<short>(value + x);
  }
  // Saves `count` frames from `first` into `path` (appended or replacing it): the save code.
  int SaveRun(const std::string& path, int first, int count, bool append) {
    DRALoadSaveStruct ls = DefaultLoadSave();
    std::snprintf(ls.FileName, sizeof ls.FileName, "%s", path.c_str());
    ls.StartFrame = first;
    ls.NumberRecords = count;
    ls.Append = append;
    return store->Save(ls);
  }
  std::unique_ptr<TFrameHostBase> host;
  std::unique_ptr<TFrameBuffer> store;
};

}  // namespace frames_test
