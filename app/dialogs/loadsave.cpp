/*
 * Runs the load and save data dialog: the person names a data file, a start frame, a number of
 * records and, for loading, a start record. The record count of a named file is found either at
 * once or by a DataFileWalk on its own thread, whose end is posted back as kWalkEnded with the
 * walk's number. OK goes through CloseWindow, CanClose and CheckFile, which compare the file's
 * header with the configuration, ask questions and may change the camera, resolution, pixel scale,
 * energy calibration or capture settings. When the count still needs a walk, OK waits (OkWaiting)
 * and EvWalkEnded repeats it; the answers are then written over the record in force from Config.
 */
#include "app/dialogs/loadsave.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/dialogs/lib/browse.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/frames/framehost.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "platform/base/errors.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"

namespace {
constexpr int kFile = 21001, kBrowse = 21008, kCount = 21009, kStartRecord = 21002, kNumber = 21004,
              kStartFrame = 21006;
constexpr int kGainFrameNumber = -1;
// Pairs of text and pattern joined by '|': data files at filter index 1, All Files at index 2.
constexpr char kDataFilter[] = "DRA-USB Data|*.usb-data|All Files (*.*)|*.*|";
constexpr char kNotDataFile[] = "This is not a valid DRA-PC data file.";

// -1 shows "Full Frame"; any other r shows "x" and 2^r, with r clamped to 0..30 so the shift fits
// an int, e.g. 2 gives "x4".
std::string ResolutionText(int r) {
  if (r == -1) return "Full Frame";
  char b[32];
  std::snprintf(b, sizeof b, "x%d", 1 << std::clamp(r, 0, 30));
  return b;
}

// A start frame of kGainFrameNumber (-1) gives names the ".GAI" extension, any other the data
// extension.
const char* DefaultExtension(int startFrame) { return startFrame == kGainFrameNumber ? ".GAI" : ".usb-data"; }

}  // namespace

// The end of a walk arrives as a posted kWalkEnded message and is routed to EvWalkEnded.
DRA_RESPONSE_TABLE(LoadSaveDialog, TTDialog, dra::OnMessage<&LoadSaveDialog::EvWalkEnded>(LoadSaveDialog::kWalkEnded))

LoadSaveDialog::LoadSaveDialog(dra::ui::Window* parent, TConfig* config, int resId)
    : TTDialog(parent, config, resId), Load(resId == kLoadId) {
  FollowNotices({CC_UPDATE_LOAD_SAVE});
  // The start-record edit exists only when loading; Number is kept so that ShowCount can lower its
  // maximum.
  Build([this] {
    const LoadSaveStructRange& R = LoadSaveRange;
    AddTextEdit(kFile, Xfer.fileName, static_cast<int>(sizeof Xfer.fileName.text));
    AddLabel(kCount);
    AddIntEdit(kStartFrame, 21007, 1, R.StartFrame.MIN, R.StartFrame.MAX, Xfer.startFrame);
    Number = AddIntEdit(kNumber, 21005, 1, R.NumberRecords.MIN, R.NumberRecords.MAX, Xfer.numberRecords);
    if (Load) AddIntEdit(kStartRecord, 21003, 1, R.StartRecord.MIN, R.StartRecord.MAX, Xfer.startRecord);
  });
}

// The walk under way is stopped and its thread waited for before the window goes.
LoadSaveDialog::~LoadSaveDialog() { Walk.reset(); }

// Shows the load/save record in force from Config, but the start frame from the configuration's
// current frame.
void LoadSaveDialog::ShowInForce() {
  const DRALoadSaveStruct l = Config->GetLoadSave();
  ShowField(Xfer.fileName, FieldText(l.FileName));
  ShowField(Xfer.startRecord, l.StartRecord);
  ShowField(Xfer.numberRecords, l.NumberRecords);
  ShowField(Xfer.startFrame, Config->GetCurrentFrame());
}

void LoadSaveDialog::Settle() {
  // EvRecords and EvStartFrame do nothing until SetUp is set here.
  SetUp = true;
  // The records are counted again only for another name (a follow that left the name as it was
  // keeps its count, its walk and an OK that waits for it).
  if (!CountedName || *CountedName != ItemText(kFile)) EvRecords();
  EvStartFrame();
}

// The file name is recounted on every change of its text, and the start frame's hold on the number
// edit rechecked on each of its updates.
void LoadSaveDialog::Notify(int id, uint16_t code) {
  if (id == kBrowse && code == dra::ui::BN_CLICKED) EvLoadFile();
  if (id == kFile && code == dra::ui::EN_CHANGE) EvRecords();
  if (id == kStartFrame && code == dra::ui::EN_UPDATE) EvStartFrame();
}

void LoadSaveDialog::EvRecords() {
  if (!SetUp) return;
  // The count of another name is of no use now, nor an OK that waits for it.
  DropWalk();
  const std::string name = ItemText(kFile);
  CountedName = name;
  bool elsewhere = false;
  // RecordsInFile either counts at once or sets `elsewhere`, meaning the count needs a walk on
  // another thread; the label then shows kCountingText until the walk ends.
  const int n = Config->RecordsInFile(name.c_str(), &elsewhere);
  if (!elsewhere) {
    ShowCount(n);
    return;
  }
  SetItemText(kCount, kCountingText);
  StartWalk(name);
}

void LoadSaveDialog::ShowCount(int records) {
  char text[40];
  std::snprintf(text, sizeof text, "%d Records", records);
  SetItemText(kCount, text);
  // Only loading limits the number of records, to the smaller of the file's count and the camera's
  // NumberFrames, e.g. 500 records and 100 frames allow 100.
  if (Load && Number) Number->SetMax(std::min(records, static_cast<int>(Config->GetCamera().NumberFrames)));
}

void LoadSaveDialog::StartWalk(const std::string& name) {
  DropWalk();
  // Numbered as every walk of the program is: its end names its own walk, never another's.
  const long number = NextWalkNumber();
  WalkNumber = number;
  const dra::Handle self = GetHandle();
  Walk = std::make_unique<DataFileWalk>(
      name, Config->HeaderCodec(), [self, number] { dra::PostMessage(self, kWalkEnded, number, 0); },
      DataFileWalk::Then::kEnd);
  // Walked names the file of this walk, so that CheckAfterWalk can tell whether OK may wait for it
  // or needs a new one.
  Walked = name;
  if (Walk->Start()) return;
  // No thread: the file is walked here, as before there were walks elsewhere.
  Walk.reset();
  ShowCount(Config->RecordsInFile(name.c_str()));
}

void LoadSaveDialog::DropWalk() {
  Walk.reset();  // stopped between two records, its thread waited for
  WalkNumber = 0;  // an end it posted before it was stopped is not taken (no walk is numbered 0)
  if (OkWaiting) SetOkWaits(false);
}

void LoadSaveDialog::SetOkWaits(bool waits) {
  OkWaiting = waits;
  // While OK waits for a walk its button is disabled and the count label shows kCheckingText;
  // DropWalk and EvWalkEnded enable it again.
  EnableItem(dra::IDOK, !waits);
  if (waits) SetItemText(kCount, kCheckingText);
}

int64_t LoadSaveDialog::EvWalkEnded(uint64_t number, int64_t) {
  if (!Walk || static_cast<long>(number) != WalkNumber) return 0;  // a walk stopped since
  // The thread is waited for before its code and count are read; a walk that failed shows 0
  // records, and a count beyond the int range shows 2147483647.
  Walk->WaitForExit();
  const int code = Walk->Code();
  const long long records = code == 0 ? Walk->Found().count : 0;
  Walk.reset();
  // OkWaiting is read before SetOkWaits clears it, so the OK is repeated only when one was
  // waiting.
  const bool ok = OkWaiting;
  if (ok) SetOkWaits(false);
  ShowCount(static_cast<int>(std::min<long long>(records, 0x7fffffff)));
  // The check goes on as if OK were pressed now: the walk is known, so it walks nothing again.
  if (ok) CloseWindow(OkValue);
  return 0;
}

bool LoadSaveDialog::CheckAfterWalk(const std::string& name) {
  // A walk of the same name already under way is waited for rather than started again.
  if (!Walk || Walked != name) StartWalk(name);
  if (Walk) {
    // False keeps the dialog open; EvWalkEnded repeats the OK when the walk has ended.
    SetOkWaits(true);
    return false;
  }
  // Walked here (no thread could be started): the check goes on at once, the walk known now.
  if (WalkedHere) return false;
  // WalkedHere lets the nested CanClose run once; a further CheckAfterWalk inside it returns false
  // instead of calling CanClose again.
  WalkedHere = true;
  const bool ok = CanClose();
  WalkedHere = false;
  return ok;
}

void LoadSaveDialog::EvStartFrame() {
  if (!SetUp) return;
  const int start = std::atoi(ItemText(kStartFrame).c_str());
  // A start frame above 0 lets the number of records be chosen; 0 and below fix it at 1.
  if (start > 0) {
    EnableItems({kNumber, 21005}, true);
  } else {
    // The reference frame and the special frames take one record each.
    SetItemText(kNumber, "1");
    EnableItems({kNumber, 21005}, false);
  }
}

void LoadSaveDialog::EvLoadFile() {
  BrowseRequest r;
  r.owner = r.errorOwner = GetHandle();
  r.save = !Load;
  r.sayOpen = true;
  r.title = Load ? "Load Data" : "Save Data As";
  r.filter = kDataFilter;
  r.flags = Load ? (kOfnFileMustExist | kOfnHideReadOnly) : (kOfnPathMustExist | kOfnHideReadOnly);
  r.start = ItemText(kFile);
  // The data files of older analyzers (.dra, .drb, .drc) are listed under All Files.
  std::string ext = dra::ExtensionOf(dra::NormalizeSeparators(r.start));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lowered extension is searched for the three letters anywhere in it, e.g. ".DRB" becomes
  // ".drb" and opens the dialog on filter 2, All Files.
  if (ext.find("dra") != std::string::npos || ext.find("drb") != std::string::npos ||
      ext.find("drc") != std::string::npos)
    r.filterIndex = 2;
  std::optional<std::string> chosen = Browse(r);
  if (!chosen) return;
  std::string name = *chosen;
  // The default extension follows the start frame shown now; when the completed name would not fit
  // LoadSave.FileName, the chosen name is shown as it is and CanClose later reports it as too
  // long.
  if (!CompleteName(name, DefaultExtension(std::atoi(ItemText(kStartFrame).c_str())), sizeof LoadSave.FileName))
    name = *chosen;
  SetItemText(kFile, name.c_str());
}

int LoadSaveDialog::Message(const std::string& text, const std::string& caption, uint32_t flags, bool owned) {
  // With `owned` false the box has no owner window (handle 0).
  return dra::MessageBox(owned ? GetHandle() : 0, text, caption, flags);
}

bool LoadSaveDialog::CanClose() {
  if (OkWaiting) return false;  // its check goes on when the walk has ended
  // The order matters: fields are read over the record in force, the name is completed, a load
  // counts its records, then the base check and CheckFile run.
  TransferData(dra::ui::TransferDirection::Get);
  // What the person changed over the record in force; the name checked is the one OK writes.
  LoadSave = Config->GetLoadSave();
  // Cleared on every try, so an append answer from an earlier refused OK is not written.
  AppendAnswered = false;
  ReadField(Xfer.fileName, LoadSave.FileName);
  LoadSave.StartRecord = ReadField(Xfer.startRecord, LoadSave.StartRecord);
  LoadSave.NumberRecords = ReadField(Xfer.numberRecords, LoadSave.NumberRecords);
  LoadSave.StartFrame = std::atoi(Xfer.startFrame.text);
  std::string name = FieldText(LoadSave.FileName);
  // E.g. "run1" with start frame -1 is checked and kept as "run1.GAI" when that fits the field.
  if (!CompleteName(name, DefaultExtension(LoadSave.StartFrame), sizeof LoadSave.FileName)) {
    Message("The file name is too long.", name, dra::MB_OK | dra::MB_ICONEXCLAMATION);
    return false;
  }
  if (name != FieldText(LoadSave.FileName)) CopyField(LoadSave.FileName, name);
  if (Load) {
    bool elsewhere = false;
    const int records = Config->RecordsInFile(name.c_str(), &elsewhere);
    if (elsewhere) return CheckAfterWalk(name);
    // A file that holds no records is not a data file.
    if (records == 0) {
      Message(kNotDataFile, name, dra::MB_OK | dra::MB_ICONEXCLAMATION);
      return false;
    }
  }
  if (!TTDialog::CanClose()) return false;
  const int checked = CheckFile(name, Load);
  // CheckFile returns 1 to accept, 2 to refuse, or kCheckAfterWalk when the count still needs a
  // walk.
  if (checked == kCheckAfterWalk) return CheckAfterWalk(name);
  return checked == 1;
}

void LoadSaveDialog::CloseWindow(int retValue) {
  // While OK waits, a further close keeps the value stored by the OK that began the wait.
  if (!OkWaiting) OkValue = retValue;
  if (!CanClose()) return;
  // The questions on the way ran pumps: the record in force after them, with what the person
  // changed and answered (the name checked, the append).
  DRALoadSaveStruct l = Config->GetLoadSave();
  if (FieldText(l.FileName) != FieldText(LoadSave.FileName)) CopyField(l.FileName, FieldText(LoadSave.FileName));
  l.StartRecord = ReadField(Xfer.startRecord, l.StartRecord);
  l.NumberRecords = ReadField(Xfer.numberRecords, l.NumberRecords);
  l.StartFrame = LoadSave.StartFrame;
  // Append is written only when a question answered it; otherwise the value in force stays.
  if (AppendAnswered) l.Append = LoadSave.Append;
  Config->SetLoadSave(l);
  EndDialog(retValue);
}

void LoadSaveDialog::Answer(bool append) {
  LoadSave.Append = append;
  AppendAnswered = true;
}

// Checks `name` against the configuration in this order: whether it exists or its look-up failed,
// whether it is a valid data file, then camera, resolution and bits per pixel. A save always ends
// there, with the append-or-overwrite question when all match; a load goes on to the pixel scale,
// energy calibration, Veltrim capture settings and the record range.
int LoadSaveDialog::CheckFile(const std::string& name, bool load) {
  constexpr int kAccept = 1, kRefuse = 2;
  constexpr uint32_t kWarn = dra::MB_OK | dra::MB_ICONEXCLAMATION;
  constexpr uint32_t kAskWarn = dra::MB_YESNO | dra::MB_ICONEXCLAMATION;
  constexpr uint32_t kAsk = dra::MB_YESNO | dra::MB_ICONQUESTION;
  int error = 0, records = 0;
  bool exists = false, ini = false, valid = false, demo = false, current = false, sameCamera = false,
       sameResolution = false, sameBits = false, sameScale = false, sameEnergy = false;
  DRAHeader header{};
  HEADER_VERSION version{};
  // The records are walked here only when that walk is known or short; else on the walk's thread.
  bool elsewhere = false;
  Config->CheckFile(name.c_str(), error, exists, ini, valid, demo, header, version, current, sameCamera, sameResolution,
                    sameBits, sameScale, sameEnergy, records, &elsewhere);
  if (elsewhere) return kCheckAfterWalk;

  if (!exists || error != 0) {
    // No error with no file counts as not found: a save accepts it as a new file when its name has
    // no illegal character.
    if (error == static_cast<int>(dra::ERROR_FILE_NOT_FOUND) || error == 0) {
      if (load) {
        Message("File does not exist.", name, kWarn);
        return kRefuse;
      }
      if (dra::HasIllegalNameCharacter(name)) {
        Message("File name contains illegal characters.", name, kWarn);
        return kRefuse;
      }
      return kAccept;  // a new file
    }
    // Any other failed look-up refuses the file after a message for its error.
    if (error == static_cast<int>(dra::ERROR_PATH_NOT_FOUND))
      Message("Directory path does not exist.", name, kWarn);
    else if (error == static_cast<int>(dra::ERROR_BAD_PATHNAME) || error == static_cast<int>(dra::ERROR_INVALID_NAME))
      Message("Error in directory path or file name.", name, kWarn);
    else
      Message(dra::ErrorText(static_cast<uint32_t>(error)), name, kWarn);
    return kRefuse;
  }
  if (!load && (!ini || !valid)) {
    // This question alone has no owner window; Yes means overwrite.
    if (Message("This is not a valid DRA-PC data file.  Do you want to overwrite this file?", name, kAskWarn, false) !=
        dra::IDYES)
      return kRefuse;
    Answer(false);
    return kAccept;
  }
  if (load && (!ini || !valid)) {
    Message(kNotDataFile, name, dra::MB_OK | dra::MB_ICONERROR);
    return kRefuse;
  }
  // Yes marks an overwrite and accepts; any other answer refuses.
  auto overwriteOrRefuse = [&](const char* text) {
    if (Message(text, name, kAskWarn) != dra::IDYES) return kRefuse;
    Answer(false);
    return kAccept;
  };
  bool cameraChanged = false;
  if (!sameCamera) {
    if (!load)
      return overwriteOrRefuse(
          "File's camera does not match configuration camera.  Do you want to overwrite this file?");
    if (Message("File's camera does not match configuration camera.  Do you want to change the configuration camera?",
                name, kAskWarn) != dra::IDYES)
      return kRefuse;
    DRACameraStruct camera = header.Camera;
    // The configuration takes the file's camera; a failed change refuses the file, and a changed
    // camera skips the pixel-scale question below.
    if (!Config->ChangeCamera(camera, header.CameraSpecial)) return kRefuse;
    cameraChanged = true;
  } else if (!sameResolution) {
    if (!load)
      return overwriteOrRefuse("File's resolution does not match configuration resolution.  Do you want to overwrite this file?");
    // E.g. file resolution 2 and configuration -1 ask to change from "Full Frame" to "x4".
    const std::string file = ResolutionText(header.Camera.Resolution);
    const std::string conf = ResolutionText(Config->GetCamera().Resolution);
    char text[320];
    std::snprintf(text, sizeof text,
                  "File's resolution (%s) does not match configuration resolution (%s).  Do you want to change the "
                  "resolution to '%s'?",
                  file.c_str(), conf.c_str(), file.c_str());
    if (Message(text, name, kAskWarn) != dra::IDYES) return kRefuse;
    DRACameraStruct camera = Config->GetCamera();
    camera.Resolution = header.Camera.Resolution;
    Config->SetCamera(camera, true, false);
  } else if (!sameBits) {
    if (!load)
      return overwriteOrRefuse("File's bits/pixel does not match configuration bits/pixel.  Do you want to overwrite this file?");
  } else if (!load) {
    // Everything matches on a save: append, overwrite or cancel, with append offered only when
    // `current`.
    TAppendOverDialog question(this, name, current, 21600);
    switch (question.Execute()) {
      case TAppendOverDialog::kAppend: Answer(true); return kAccept;
      case TAppendOverDialog::kOverwrite: Answer(false); return kAccept;
      default: return kRefuse;
    }
  }

  // Loading from here on.
  if (!sameScale && !cameraChanged) {
    char text[320];
    const double file = header.Camera.PixelHScale, conf = Config->GetCamera().PixelHScale;
    std::snprintf(text, sizeof text,
                  "File's pixel scale (%.3le) does not match configuration pixel scale (%.3le).  Do you want to change "
                  "the pixel scale to %.3le?",
                  file, conf, file);
    if (Message(text, name, kAsk) == dra::IDYES) {
      DRACameraStruct camera = Config->GetCamera();
      camera.PixelHScale = header.Camera.PixelHScale;
      camera.PixelVScale = header.Camera.PixelVScale;
      camera.PixelUnits = header.Camera.PixelUnits;
      Config->SetCamera(camera, true, false);
    }
  }
  if (!sameEnergy &&
      Message("File's [energy] calibration does not match current configuration.  Do you want to change the [energy] "
              "calibration?",
              name, kAsk) == dra::IDYES)
    Config->SetComputations(header.EnergyOfBeam, header.EnergyOfFrame, header.EnergyUnits);
  const int start = std::atoi(ItemText(kStartFrame).c_str());
  // Start frames -5 to -2 need the file's gain, black level and exposure in the capture settings;
  // Cancel refuses the file.
  if (start >= -5 && start <= -2) {
    DRACaptureStruct capture = Config->GetCapture();
    if (capture.CameraGain != header.Capture.CameraGain || capture.CameraBlackLevel != header.Capture.CameraBlackLevel ||
        capture.CameraExposure != header.Capture.CameraExposure) {
      if (Message("Video gain or black level will be changed to enable Veltrim subtraction.", "Load Veltrim Frame",
                  dra::MB_OKCANCEL | dra::MB_ICONQUESTION) != dra::IDOK)
        return kRefuse;
      // The record in force after the answer: what work beneath the question changed stays.
      capture = Config->GetCapture();
      capture.CameraGain = header.Capture.CameraGain;
      capture.CameraBlackLevel = header.Capture.CameraBlackLevel;
      capture.CameraExposure = header.Capture.CameraExposure;
      Config->SetCapture(capture);
    }
  }
  // Only a load reaches here, so the start-record edit exists.
  const long first = std::atol(ItemText(kStartRecord).c_str());
  char text[160];
  // E.g. 100 records: start 101 is refused, and start 95 with 10 records gives last 104 and is
  // refused too.
  if (first > records) {
    std::snprintf(text, sizeof text, "Start record (%ld) is beyond the end of the file (%ld).", first,
                  static_cast<long>(records));
    Message(text, name, kWarn);
    return kRefuse;
  }
  const long last = first + std::atol(ItemText(kNumber).c_str()) - 1;
  if (last > records) {
    std::snprintf(text, sizeof text, "Start record plus number records (%ld) is beyond the end of the file (%ld).", last,
                  static_cast<long>(records));
    Message(text, name, kWarn);
    return kRefuse;
  }
  return kAccept;
}

// ---- TAppendOverDialog -------------------------------------------------------------------

DRA_RESPONSE_TABLE(TAppendOverDialog, dra::ui::Dialog,
                   dra::OnCommand<&TAppendOverDialog::EvYes>(TAppendOverDialog::kAppend),
                   dra::OnCommand<&TAppendOverDialog::EvIgnore>(TAppendOverDialog::kOverwrite),
                   dra::OnCommand<&TAppendOverDialog::EvNo>(TAppendOverDialog::kNo))

TAppendOverDialog::TAppendOverDialog(dra::ui::Window* parent, const std::string& caption, bool canAppend, int resId)
    : Dialog(parent, (RegisterDialogResources(), resId)), CanAppend(canAppend) {
  // The box is captioned with the file name.
  SetCaption(caption);
}

void TAppendOverDialog::SetupWindow() {
  Dialog::SetupWindow();
  // When appending is not possible the Append button is hidden and disabled, and the texts ask a
  // plain overwrite answered by Yes; each item is changed only when found.
  if (CanAppend) return;
  if (auto* append = Item(kAppend)) {
    append->Show(dra::ui::SW_HIDE);
    append->Enable(false);
  }
  if (auto* c = Item(kOverwrite)) c->SetText("Yes");
  if (auto* c = Item(25002)) c->SetText("File created with previous version of DRA-300PC.");
  if (auto* c = Item(25001)) c->SetText("Do you want to Overwrite?");
}
