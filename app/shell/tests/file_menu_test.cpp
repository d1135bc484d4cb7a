// The File menu's dialogs as DRA-USB's MDI client runs them over the scripted camera: frames
// saved, loaded back and replayed; a frame exported in every format (and as FROG) through the
// progress window; data and results logged for a counted run. Every file is read back with
// the engine's own readers.
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/dialogs/loadsave.h"
#include "app/dialogs/settingsdialogs.h"
#include "app/engine/capture/capture.h"
#include "app/engine/frames/datacheck.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/hub/config.h"
#include "app/engine/logging/logging.h"
#include "app/engine/settings/notices.h"
#include "app/shell/menus.h"
#include "app/shell/tests/shell_fixture.h"
#include "platform/gdi/bmpfile.h"
#include "platform/testing/testenv.h"
#include "platform/ui/dialog.h"
#include "platform/ui/mdi.h"

namespace shelltest {
namespace {

using dra::ui::ScriptedUser;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}
std::vector<double> Numbers(const std::string& line, char sep) {
  std::vector<double> v;
  std::istringstream in(line);
  for (std::string item; std::getline(in, item, sep);)
    if (item.find_first_not_of(" \r") != std::string::npos) v.push_back(std::atof(item.c_str()));
  return v;
}

// The beam view builds the picture of a frame from the frame store's display bitmap.
class PictureBeam : public FakeBeam {
 public:
  using FakeBeam::FakeBeam;
  TFrameBuffer* store = nullptr;
  std::vector<int> pictures;
  dra::gdi::Bitmap8 BuildFrame(int frame) override {
    pictures.push_back(frame);
    if (!store || !store->LoadBitmapBuffer(frame)) return {};
    return store->GetBitmap();
  }
};

class FileMenu : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    Build();
    Pump();
    hub = client->GetConfig();
    dialogs = MakeSettingsDialogs(nullptr);
    hub->SetSettingsDialogs(dialogs.get());
    SetSensor(64, 48, 8, 16);
    picture = std::make_unique<PictureBeam>(&log, client->GetHandle());
    picture->store = client->GetFrameBuffer();
    client->SetBeamView(picture.get());
    // The program's own logging object takes the frames.
    client->SetLogging(client->GetLoggingObj());
    camera->SetGenerator([this](uint8_t* b, int w, int h, int) {
      // A spot whose brightness follows the frame count, so that every frame differs.
      ++made;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int dx = x - w / 2, dy = y - h / 2;
          b[y * w + x] = static_cast<uint8_t>(dx * dx + dy * dy < 64 ? 40 + made % 200 : 2);
        }
    });
    dir = dra::testing::MakeTempDir() + "/";
    Pump();
  }
  void TearDown() override {
    HoldWalksBeforeReadingForTests("");
    hub->SetSettingsDialogs(nullptr);
    client->SetLogging(nullptr);
    ShellFixture::TearDown();
  }
  void Command(uint32_t id) { dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, id, 0); }
  void Open(uint32_t command, int resId, ScriptedUser::Script script) {
    user.Expect(resId, std::move(script));
    Command(command);
    Pump();
    EXPECT_EQ(user.Pending(), 0u);
  }
  // Runs until `count` more frames were shown or the run stopped by itself.
  void RunFrames(size_t count, bool stop = true) {
    const size_t start = picture->painted.size();
    Command(CM_RUN_START);
    for (int i = 0; i < 2000 && picture->painted.size() < start + count && hub->GetRunning(); ++i) {
      camera->Deliver();
      Pump();
    }
    if (stop && hub->GetRunning()) Command(CM_RUN_STOP);
    Pump();
    // What the run logged is in the files (the logs write on a thread of their own).
    EXPECT_TRUE(WaitForLogs());
  }
  std::vector<short> Pixels(int frame) {
    TFrame<short>* f = hub->GetFramePtr(frame);
    std::vector<short> v;
    if (!f || !f->p) return v;
    for (int y = 0; y < 48; ++y) v.insert(v.end(), f->p[y], f->p[y] + 64);
    return v;
  }

  // A data file of `n` records of the hub's camera, 4 x 2 pixels each (their 16 KiB header slots
  // make it long): one record as the frame file writer writes it, its bytes repeated.
  std::string DataFileOf(const std::string& name, int n) {
    const TFrame<short>* shown = hub->GetFramePtr(hub->GetCurrentFrame());
    EXPECT_NE(shown, nullptr) << "a frame of a run first";
    if (!shown) return "";
    TFrame<short> small(2, 4, hub);
    *small.header = *shown->header;
    small.header->Capture.CaptureSize = {4, 2};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) small.p[y][x] = static_cast<short>(10 * y + x);
    const std::string one = dir + "one.usb-data";
    FrameFileWriter writer;
    EXPECT_EQ(writer.Open(one.c_str(), false, hub->HeaderCodec()), 0);
    EXPECT_EQ(writer.Write(small, hub->HeaderCodec()), 0);
    EXPECT_EQ(writer.Commit(), 0);
    const std::string record = Read(one);
    std::remove(one.c_str());
    std::string block;
    for (int i = 0; i < 256; ++i) block += record;
    const std::string path = dir + name;
    std::ofstream out(path, std::ios::binary);
    for (int left = n; left > 0; left -= 256)
      out.write(block.data(), static_cast<std::streamsize>(record.size()) * std::min(left, 256));
    out.close();
    EXPECT_TRUE(out) << path;
    return path;
  }
  // A walk of the dialogs holds before it reads its file while `Hold` is there; released at the end.
  void HoldWalks() {
    hold = dir + "hold";
    dra::testing::WriteFile(hold, "");
    HoldWalksBeforeReadingForTests(hold);
  }
  void ReleaseWalks() { std::remove(hold.c_str()); }

  TConfig* hub = nullptr;
  std::string hold;
  std::unique_ptr<TSettingsDialogService> dialogs;
  std::unique_ptr<PictureBeam> picture;
  ScriptedUser user{[](const std::string& why) { ADD_FAILURE() << why; }};
  int made = 0;
  std::string dir;
};

TEST_F(FileMenu, SavesTenFramesLoadsThemBackAndReplaysThem) {
  RunFrames(12);
  // The run fills the ring from frame 2 on.
  ASSERT_TRUE(hub->ValidFrame(11));
  std::vector<std::vector<short>> saved;
  for (int f = 2; f <= 11; ++f) saved.push_back(Pixels(f));
  ASSERT_NE(saved[0], saved[1]) << "the frames differ";

  const std::string file = dir + "run";
  Open(CM_FILE_SAVE_AS, 21200, [&](ScriptedUser& u) {
    u.Type(21006, "2");
    u.Type(21004, "10");
    u.Type(21001, file);
    u.Ok();
  });
  const std::string data = file + ".usb-data";
  ASSERT_EQ(RecordsInFile(data.c_str(), hub->HeaderCodec()), 10);

  // New frames over the ring, then the file loaded back into frames 2..11.
  RunFrames(16);
  ASSERT_NE(Pixels(2), saved[0]);
  Open(CM_FILE_OPEN, 21000, [&](ScriptedUser& u) {
    u.Type(21001, data);
    // Ten records are counted on a thread of their own (more than the main thread walks).
    u.WaitFor([&u] { return u.Text(21009) != LoadSaveDialog::kCountingText; });
    EXPECT_EQ(u.Text(21009), "10 Records");
    u.Type(21006, "2");
    u.Type(21002, "1");
    u.Type(21004, "10");
    u.Ok();
  });
  for (int f = 2; f <= 11; ++f) EXPECT_EQ(Pixels(f), saved[f - 2]) << "frame " << f;
  EXPECT_EQ(hub->GetCurrentFrame(), 2);

  // Replay of the file: each record is shown once, with the pixels it was saved with.
  DRACaptureStruct c = hub->GetCapture();
  c.CaptureMethod = 4;
  c.PostFile = true;
  c.PostFrameBuffer = false;
  std::snprintf(c.PostFileName, sizeof c.PostFileName, "%s", data.c_str());
  c.PostStart = 1;
  c.PostNumber = 10;
  hub->SetCapture(c);
  Pump();
  const size_t before = picture->painted.size();
  Command(CM_RUN_START);
  for (int i = 0; i < 3000 && hub->GetRunning(); ++i) {
    Pump();
    if (i % 10 == 9) usleep(1000);
  }
  if (hub->GetRunning()) Command(CM_RUN_STOP);
  Pump();
  EXPECT_GE(picture->painted.size() - before, 10u);
  EXPECT_EQ(Pixels(hub->GetCurrentFrame()), saved[9]) << "the last record replayed";
}

// Save As onto a long data file: its records are counted on a thread of their own while the
// dialog goes on serving what comes; OK then checks the file and the append writes its record
// without reading the records' headers again. OK pressed while the count is under way greys, says
// it checks, and goes on to the Append question by itself when the walk has ended.
TEST_F(FileMenu, SaveAsOntoALongFileCountsItOnAThreadAndTheAppendReadsItNoMore) {
  RunFrames(2);
  constexpr int kRecords = 20000;
  const std::string file = DataFileOf("long.usb-data", kRecords);
  Recorder probe("probe", &log);
  probe.CreateHandle();
  HoldWalks();
  long long start = DataFileSlotReads(), counted = 0;
  user.Expect(21200, [&](ScriptedUser& u) {
    u.Type(21006, std::to_string(hub->GetCurrentFrame()));
    u.Type(21004, "1");
    u.Type(21001, file);
    auto& d = dynamic_cast<LoadSaveDialog&>(u.Current());
    // The walk holds before it reads: the dialog counts, and what is posted meanwhile is served.
    EXPECT_TRUE(d.Walking());
    EXPECT_EQ(u.Text(21009), LoadSaveDialog::kCountingText);
    dra::PostMessage(probe.GetHandle(), 0x3500, 0x3500, 0);
    u.WaitFor([&] { return !Receivers(0x3500).empty(); });
    EXPECT_TRUE(d.Walking());
    EXPECT_EQ(u.Text(21009), LoadSaveDialog::kCountingText);
    ReleaseWalks();
    u.WaitFor([&] { return !d.Walking(); });
    EXPECT_EQ(u.Text(21009), std::to_string(kRecords) + " Records");
    counted = DataFileSlotReads();
    u.Ok();
  });
  user.Expect(21600, [](ScriptedUser& u) { u.Click(TAppendOverDialog::kAppend); });
  Command(CM_FILE_SAVE_AS);
  Pump();
  EXPECT_EQ(user.Pending(), 0u);
  // Every header read once by the count (the last known one again where the walk went on from
  // the few the main thread read); OK's check and the append read the last record's header only.
  EXPECT_GE(counted - start, kRecords);
  EXPECT_LE(counted - start, kRecords + 2);
  EXPECT_LE(DataFileSlotReads() - counted, 2);
  EXPECT_EQ(RecordsInFile(file.c_str(), hub->HeaderCodec()), kRecords + 1);

  // OK while the count is under way (the file as a program started anew finds it).
  SetChangeTimeTickForTests(0);
  HoldWalks();
  start = DataFileSlotReads();
  user.Expect(21200, [&](ScriptedUser& u) {
    u.Type(21006, std::to_string(hub->GetCurrentFrame()));
    u.Type(21004, "1");
    u.Type(21001, file);
    auto& d = dynamic_cast<LoadSaveDialog&>(u.Current());
    ASSERT_TRUE(d.Walking());
    u.Ok();
    EXPECT_FALSE(d.Ended());
    EXPECT_TRUE(d.OkWaits());
    EXPECT_FALSE(d.Item(dra::IDOK)->IsEnabled());
    EXPECT_EQ(u.Text(21009), LoadSaveDialog::kCheckingText);
    dra::PostMessage(probe.GetHandle(), 0x3501, 0x3501, 0);
    u.WaitFor([&] { return !Receivers(0x3501).empty(); });
    EXPECT_FALSE(d.Ended());
    ReleaseWalks();
    // The question comes once the walk has ended, and its answer ends the dialog.
    u.WaitFor([&] { return d.Ended(); });
  });
  user.Expect(21600, [](ScriptedUser& u) { u.Click(TAppendOverDialog::kAppend); });
  Command(CM_FILE_SAVE_AS);
  Pump();
  EXPECT_EQ(user.Pending(), 0u);
  // Each header once: the walk goes on from the few records each look of the main thread read.
  EXPECT_LT(DataFileSlotReads() - start, kRecords + 1 + 4 * kRecordsWalkedInline);
  EXPECT_EQ(RecordsInFile(file.c_str(), hub->HeaderCodec()), kRecords + 2);
  std::remove(file.c_str());
}

// Load: a change of the File field while a count is under way stops it, and its count never
// lands under the new name, also when its end was posted before the change; a range near the
// end of a counted file (records of two sizes) is then loaded without reading the headers before it.
TEST_F(FileMenu, LoadDropsTheCountOfANameNoLongerTypedAndLoadsFarRecordsOfACountedFile) {
  RunFrames(2);
  // 300 small records, a frame of the run, 50 small records.
  constexpr int kRecords = 351;
  const std::string file = DataFileOf("long.usb-data", 300);
  {
    FrameFileWriter writer;
    ASSERT_EQ(writer.Open(file.c_str(), true, hub->HeaderCodec()), 0);
    ASSERT_EQ(writer.Write(*hub->GetFramePtr(hub->GetCurrentFrame()), hub->HeaderCodec()), 0);
    ASSERT_EQ(writer.Commit(), 0);
    const std::string more = DataFileOf("more.usb-data", 50);
    std::ofstream(file, std::ios::binary | std::ios::app) << Read(more);
    std::remove(more.c_str());
  }
  SetChangeTimeTickForTests(0);  // the file as a program started anew finds it
  const std::string three = DataFileOf("three.usb-data", 3);
  long long before = 0;
  HoldWalks();
  user.Expect(21000, [&](ScriptedUser& u) {
    auto& d = dynamic_cast<LoadSaveDialog&>(u.Current());
    dra::MessageQueue& queue = dra::MessageQueue::Current();
    u.Type(21001, file);
    EXPECT_TRUE(d.Walking());
    EXPECT_EQ(u.Text(21009), LoadSaveDialog::kCountingText);
    u.Type(21001, three);
    u.WaitFor([&] { return !d.Walking(); });
    EXPECT_EQ(u.Text(21009), "3 Records");
    ReleaseWalks();
    u.WaitFor([&] { return !queue.IsWaiting(LoadSaveDialog::kWalkEnded); });
    EXPECT_EQ(u.Text(21009), "3 Records");

    // The long file's end posted, not yet served, when the name changes.
    u.Type(21001, file);
    EXPECT_TRUE(d.Walking());
    while (d.Walking() && !queue.IsWaiting(LoadSaveDialog::kWalkEnded)) usleep(1000);
    u.Current().Item(21001)->SetText(three);
    u.WaitFor([&] { return !queue.IsWaiting(LoadSaveDialog::kWalkEnded) && !d.Walking(); });
    EXPECT_EQ(u.Text(21009), "3 Records");

    // Counted, then the last two records loaded into frames 2 and 3.
    u.Type(21001, file);
    u.WaitFor([&] { return !d.Walking(); });
    EXPECT_EQ(u.Text(21009), std::to_string(kRecords) + " Records");
    u.Type(21006, "2");
    u.Type(21002, std::to_string(kRecords - 1));
    u.Type(21004, "2");
    before = DataFileSlotReads();
    u.Ok();
  });
  Command(CM_FILE_OPEN);
  Pump();
  EXPECT_EQ(user.Pending(), 0u);
  // The last known header, once for OK's count, once for its check and once for the load; then the
  // load's check of the first record and the two records loaded.
  EXPECT_LE(DataFileSlotReads() - before, 3 + 1 + 2) << "the headers before the records loaded were read again";
  for (int f = 2; f <= 3; ++f) {
    TFrame<short>* frame = hub->GetFramePtr(f);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Copy(frame->header->Capture.CaptureSize.x), 4) << f;
    EXPECT_EQ(frame->p[1][3], 13) << f;
  }
  std::remove(file.c_str());
}

// A save waiting for its file's walk while the Save As dialog counts another file: both walks
// run at once and each end reaches its own owner. The dialog shows its own file's count (never the
// save's), and the save is written into its file when its walk ends (never at the dialog's), the
// dialog's file untouched by it.
TEST_F(FileMenu, ASavesWalkAndTheDialogsCountEndEachWhereTheyBelong) {
  RunFrames(2);
  const std::string counted = DataFileOf("counted.usb-data", 300), saved = DataFileOf("saved.usb-data", 200);
  const std::string countedBytes = Read(counted);
  SetChangeTimeTickForTests(0);  // both files as a program started anew finds them
  HoldWalks();
  DRALoadSaveStruct ls{};
  std::snprintf(ls.FileName, sizeof ls.FileName, "%s", saved.c_str());
  ls.StartFrame = hub->GetCurrentFrame();
  ls.NumberRecords = 1;
  ls.Append = true;
  std::vector<int> told;
  ASSERT_EQ(client->GetFrameBuffer()->Save(ls, [&](int code) { told.push_back(code); }), TFrameBuffer::kSavePending);
  user.Expect(21200, [&](ScriptedUser& u) {
    u.Type(21001, counted);
    auto& d = dynamic_cast<LoadSaveDialog&>(u.Current());
    ASSERT_TRUE(d.Walking());
    ReleaseWalks();
    u.WaitFor([&] { return !d.Walking(); });
    EXPECT_EQ(u.Text(21009), "300 Records");
    u.Cancel();
  });
  Command(CM_FILE_SAVE_AS);
  Pump();
  EXPECT_EQ(user.Pending(), 0u);
  user.WaitFor([&] { return !told.empty(); });
  EXPECT_EQ(told, std::vector<int>{0});
  EXPECT_FALSE(client->GetFrameBuffer()->SaveWaits());
  EXPECT_EQ(RecordsInFile(saved.c_str(), hub->HeaderCodec()), 201);
  EXPECT_EQ(Read(counted), countedBytes);
  std::remove(counted.c_str());
  std::remove(saved.c_str());
}

TEST_F(FileMenu, ExportsFrameThreeInEveryFormatAndAsFrog) {
  RunFrames(5);
  dra::ui::MdiClient area;
  dra::ui::FrameWindow desk("DRA-USB", area);
  desk.Create();
  desk.Show();
  client->SetExportWindowFactory(MakeExportWindowFactory(area, nullptr));
  const std::vector<short> px = Pixels(3);
  const DRAHeader h3 = *hub->GetInfo(3);
  const double k = std::ldexp(1.0, -h3.PixelBitsFraction);
  Open(CM_FILE_EXPORT_IMAGE, 21400, [&](ScriptedUser& u) {
    u.Type(21401, dir + "shot");
    u.Type(21006, "3");
    u.Type(12080, "1");
    for (int id : {21402, 21406, 21407, 21409, 21410}) {
      auto* box = dynamic_cast<dra::ui::CheckBox*>(u.Current().Item(id));
      if (box->GetCheck() != dra::ui::BF_CHECKED) u.Click(id);
    }
    u.Ok();
  });
  // Comma and space matrices: row y holds the frame's row y in counts.
  const std::vector<std::string> cma = Lines(Read(dir + "shot.cma")), spc = Lines(Read(dir + "shot.spc"));
  ASSERT_EQ(cma.size(), 48u);
  ASSERT_EQ(spc.size(), 48u);
  for (int y : {0, 24, 47}) {
    const std::vector<double> a = Numbers(cma[y], ','), b = Numbers(spc[y], ' ');
    ASSERT_EQ(a.size(), 64u);
    ASSERT_EQ(b.size(), 64u);
    for (int x = 0; x < 64; ++x) {
      EXPECT_DOUBLE_EQ(a[x], px[y * 64 + x] * k);
      EXPECT_DOUBLE_EQ(b[x], px[y * 64 + x] * k);
    }
  }
  // Sums: columns, then rows, added here independently.
  const std::vector<std::string> sums = Lines(Read(dir + "shot.sum"));
  ASSERT_EQ(sums.size(), 2u);
  const std::vector<double> cols = Numbers(sums[0], ','), rows = Numbers(sums[1], ',');
  ASSERT_EQ(cols.size(), 64u);
  ASSERT_EQ(rows.size(), 48u);
  double col31 = 0, row20 = 0;
  for (int y = 0; y < 48; ++y) col31 += px[y * 64 + 31] * k;
  for (int x = 0; x < 64; ++x) row20 += px[20 * 64 + x] * k;
  EXPECT_NEAR(cols[31], col31, 1e-6);
  EXPECT_NEAR(rows[20], row20, 1e-6);
  EXPECT_EQ(Lines(Read(dir + "shot.cur")).size(), 2u);
  // The bitmap is the beam view's picture of frame 3.
  dra::gdi::Bitmap8 bmp;
  ASSERT_TRUE(dra::gdi::ReadBmpFile(dir + "shot.bmp", bmp).ok);
  EXPECT_EQ(bmp.Width(), client->GetFrameBuffer()->BitmapWidth());
  ASSERT_FALSE(picture->pictures.empty());
  EXPECT_EQ(picture->pictures.back(), 3);
  EXPECT_TRUE(area.MdiChildren().empty()) << "the progress window is gone after the export";

  // Save FROG: the current frame transposed, one line per column.
  hub->SetCurrentFrame(3);
  Open(CM_FILE_SAVE_FROG, 11500, [&](ScriptedUser& u) {
    u.Type(21001, dir + "trace");
    u.Ok();
  });
  const std::vector<std::string> frog = Lines(Read(dir + "trace.FRG"));
  const bool header = hub->GetFROG().UseHeaderInfo;
  ASSERT_EQ(frog.size(), 64u + (header ? 1 : 0));
  const std::vector<double> column5 = Numbers(frog[(header ? 1 : 0) + 5], ' ');
  ASSERT_EQ(column5.size(), 48u);
  EXPECT_DOUBLE_EQ(column5[24], px[24 * 64 + 5] * k);
  EXPECT_FALSE(hub->GetExport().FROG) << "the export settings are put back";
}

TEST_F(FileMenu, LogsDataAndResultsForTwentyFrames) {
  RunFrames(2);
  Open(CM_FILE_LOGGING, 20000, [&](ScriptedUser& u) {
    u.Click(20001);
    if (dynamic_cast<dra::ui::CheckBox*>(u.Current().Item(20001))->GetCheck() != dra::ui::BF_CHECKED) u.Click(20001);
    u.Type(20002, dir + "frames");
    if (dynamic_cast<dra::ui::CheckBox*>(u.Current().Item(20003))->GetCheck() != dra::ui::BF_CHECKED) u.Click(20003);
    u.Type(20004, dir + "results");
    u.Select(20005, 1);  // spreadsheet
    u.Select(20006, 1);  // a number of frames
    u.Type(15019, "20");
    u.Ok();
  });
  const DRALoggingStruct l = hub->GetLogging();
  ASSERT_EQ(Copy(l.DataLogging), 1);
  ASSERT_EQ(std::string(l.DataFileName), dir + "frames.usb-data");
  ASSERT_EQ(std::string(l.ResultsFileName), dir + "results.RLG");
  RunFrames(40, false);
  EXPECT_FALSE(hub->GetRunning()) << "the counted run stops itself";

  const std::string data = dir + "frames.usb-data";
  ASSERT_EQ(RecordsInFile(data.c_str(), hub->HeaderCodec()), 20);
  // The last record read back is the frame shown last.
  FrameFileReader reader;
  ASSERT_EQ(reader.Open(data.c_str()), 0);
  TFrame<short>* spare = hub->GetFramePtr(16);
  if (!spare) {
    client->GetFrameBuffer()->ValidateFrame(16, true);
    spare = hub->GetFramePtr(16);
  }
  ASSERT_NE(spare, nullptr);
  const std::vector<short> last = Pixels(hub->GetCurrentFrame());
  ASSERT_EQ(reader.ReadRecord(20, *spare, hub->HeaderCodec()), 0);
  EXPECT_EQ(Pixels(16), last);

  const std::vector<std::string> rows = Lines(Read(dir + "results.RLG"));
  ASSERT_GE(rows.size(), 21u);
  EXPECT_EQ(rows[0].rfind("Date,Time", 0), 0u) << rows[0];
  const size_t columns = Numbers(rows[0], ',').size();
  for (size_t i = 1; i <= 20; ++i) EXPECT_EQ(Numbers(rows[i], ',').size(), columns) << rows[i];
}

// A data log waits for the walk of a file another program filled (40 records and a damaged one);
// the walk ends while File > Logging is open, the record fails and the log is switched off. The
// person's OK that changed nothing leaves it off, and the next run keeps every byte of the file.
TEST_F(FileMenu, ALogSwitchedOffUnderTheLoggingDialogStaysOffAfterItsOk) {
  RunFrames(2);
  const std::string file = dir + "theirs.usb-data";
  DRALoggingStruct l = hub->GetLogging();
  l.DataLogging = 1;
  l.ResultsLogging = l.ExportLogging = 0;
  l.LoggingMethod = 0;
  std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", file.c_str());
  hub->SetLogging(l);
  Pump();
  RunFrames(1);  // the log's first record: from now on it appends
  ASSERT_GE(RecordsInFile(file.c_str(), hub->HeaderCodec()), 1);

  // The other program's records; the last one's header claims the run's frame size, yet only as
  // many bytes follow it as a record of the file holds.
  const std::string run = Read(file);
  DataFileOf("theirs.usb-data", 40);
  std::string theirs = Read(file);
  ASSERT_EQ(theirs.size() % 40, 0u);
  theirs += run.substr(0, theirs.size() / 40);
  dra::testing::WriteFile(file, theirs);
  SetChangeTimeTickForTests(0);  // the file as this process never saw it

  TLogging* logging = client->GetLoggingObj();
  HoldWalks();
  Command(CM_RUN_START);
  for (int i = 0; i < 2000 && !logging->DataLogWaits(); ++i) {
    camera->Deliver();
    Pump();
  }
  ASSERT_TRUE(logging->DataLogWaits()) << "the log's record waits for the file's walk";
  Command(CM_RUN_STOP);
  Pump();

  services->ExpectMessageBox("The data file is damaged, so nothing was appended", dra::IDOK);
  Open(CM_FILE_LOGGING, 20000, [&](ScriptedUser& u) {
    ReleaseWalks();
    // Polled for; only a hang takes the limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    u.WaitFor([&] {
      return (hub->GetLogging().DataLogging == 0 && services->PendingExpectations() == 0) ||
             std::chrono::steady_clock::now() > limit;
    });
    EXPECT_EQ(services->PendingExpectations(), 0u) << "the person was told";
    u.Ok();
  });
  EXPECT_EQ(Copy(hub->GetLogging().DataLogging), 0);
  RunFrames(3);
  EXPECT_TRUE(Read(file) == theirs) << "every byte of the file kept";
}

TEST_F(FileMenu, PrintWalkPrintsEachValidFrameOnceWrappingPastTheRingsEnd) {
  SetSensor(64, 48, 8, 4);
  RunFrames(2);  // frames 2 and 3; 1 and 4 hold nothing
  ASSERT_FALSE(hub->ValidFrame(1));
  ASSERT_FALSE(hub->ValidFrame(4));
  // Without a printer: the message, no job.
  services->ExpectMessageBox("No default printer is defined.", dra::IDOK);
  Command(CM_FILE_PRINT);
  Pump();
  EXPECT_TRUE(services->PrintJobs().empty());

  services->SetDefaultPrinter("Office");
  DRAPrintStruct p = hub->GetPrintData();
  p = DRAPrintStruct{true, true, false, false, 3, 4, false};
  hub->SetPrintData(p);
  log.clear();
  Command(CM_FILE_PRINT);
  Pump();
  const auto jobs = services->PrintJobs();
  ASSERT_EQ(jobs.size(), 2u) << "frames 3 and 2 (4 and 1 hold no data)";
  EXPECT_EQ(jobs[0].request.title, "Frame 3");
  EXPECT_EQ(jobs[1].request.title, "Frame 2");
  EXPECT_TRUE(jobs[0].request.prompt);
  EXPECT_FALSE(jobs[1].request.prompt);
  for (const auto& job : jobs) {
    ASSERT_FALSE(job.pages.empty());
    EXPECT_TRUE(job.finished);
    EXPECT_NE(std::find(job.pages[0].ops.begin(), job.pages[0].ops.end(),
                        "text 80 0 < " + job.request.title + " >"),
              job.pages[0].ops.end());
  }
  EXPECT_FALSE(hub->GetDisplay().LightBackground) << "put back after printing";
  bool done = false;
  for (const auto& r : log) done = done || r.message == 0x3417;
  EXPECT_TRUE(done) << "CC_PRINT_DONE";

  // Print... runs the dialog first; the current frame alone.
  Open(CM_FILE_PRINT_DLG, 22200, [](ScriptedUser& u) {
    if (dynamic_cast<dra::ui::CheckBox*>(u.Current().Item(22209))->GetCheck() != dra::ui::BF_CHECKED) u.Click(22209);
    EXPECT_FALSE(u.Current().Item(22202)->IsEnabled());
    u.Ok();
  });
  EXPECT_TRUE(hub->GetPrintData().CurrentOnly);
  EXPECT_EQ(services->PrintJobs().size(), 3u);
}

}  // namespace
}  // namespace shelltest
