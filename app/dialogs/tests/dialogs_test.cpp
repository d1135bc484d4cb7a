// The settings dialogs through the hub's menu commands: Cancel writes nothing, OK writes
// exactly what the user changed (the record otherwise byte for byte), labels and enabling
// follow the computation settings, Help asks for the dialog's own pop-up; the comment dialog
// and the about box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogs/about.h"
#include "app/dialogs/comment.h"
#include "app/dialogs/pfdialog.h"
#include "app/dialogs/settingsdialogs.h"
#include "app/dialogs/toolbardlg.h"
#include "app/dialogs/tests/dialogs_fixture.h"
#include "platform/ui/dialog.h"

namespace {

using dialogtest::Dialogs;

using dra::ui::ScriptedUser;
using hubtest::Copy;

// A pass/fail record with every byte in use: limits inside their ranges that the shown text
// would round, and bool bytes that are neither 0 nor 1.
DRAPassFailStruct OddRecord() {
  // Every byte, padding included, is then overwritten by the pattern, so no region stays zero and
  // hides a field that a dialog fails to keep.
  DRAPassFailStruct r{};
  auto* bytes = reinterpret_cast<unsigned char*>(&r);
  // The pattern i*7+1 wraps modulo 256; for example byte 0 is 1, byte 1 is 8 and byte 37 is 260
  // mod 256 = 4.
  for (size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  // WhenResults is reset after the fill so the master dialog's combo shows a valid choice,
  // "Passes" in MasterDialogShowsAndStoresWhenResults.
  r.WhenResults = 1;
  int n = 0;
  // The items of all five limit dialogs are overwritten with values those dialogs accept; n counts
  // items across all dialogs, so neighbouring fields get different values.
  for (int resId : {19100, 19200, 19300, 19400, 19500}) {
    for (const PassFailItem& it : PassFailItems(resId, 1, 1)) {
      char* at = reinterpret_cast<char*>(&r) + it.offset;
      ++n;
      if (it.kind == PassFailItem::Kind::Check) {
        // Check bytes cycle through 0, 1 and 2; a byte of 2 shows whether a dialog keeps a
        // non-boolean byte or rewrites it as 1.
        const unsigned char b = static_cast<unsigned char>(n % 3);  // 0, 1 or 2
        std::memcpy(at, &b, 1);
      } else if (it.kind == PassFailItem::Kind::Double) {
        // Each double is placed between 0.123456789 and 0.613456789 of its range; for n=1 that is
        // min + 0.133456789·(max−min). These many digits are rounded in the shown text, so an OK
        // that wrote back the shown text would change bytes.
        const double v = it.min + (it.max - it.min) * (0.123456789 + 0.01 * (n % 50));
        std::memcpy(at, &v, sizeof v);
      } else {
        // Integer limits sit n mod 17, that is 0 to 16, above the item's minimum.
        const int32_t v = static_cast<int32_t>(it.min) + n % 17;
        std::memcpy(at, &v, sizeof v);
      }
    }
  }
  return r;
}

// Compares raw bytes, padding included, which is why OddRecord fills every byte.
bool SameBytes(const DRAPassFailStruct& a, const DRAPassFailStruct& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Offsets of the bytes where two records differ.
std::vector<size_t> Diff(const DRAPassFailStruct& a, const DRAPassFailStruct& b) {
  std::vector<size_t> v;
  // Reports every differing byte offset, so one changed double shows up as as many as 8
  // consecutive offsets.
  for (size_t i = 0; i < sizeof a; ++i) {
    if (reinterpret_cast<const char*>(&a)[i] != reinterpret_cast<const char*>(&b)[i]) v.push_back(i);
  }
  return v;
}

const int kLimitDialogs[] = {19100, 19200, 19300, 19400, 19500};

TEST_F(Dialogs, OkWithoutChangesKeepsThePassFailRecordByteForByte) {
  const DRAPassFailStruct odd = OddRecord();
  // 19000 is the master dialog; the rest are the five limit dialogs.
  for (int resId : {19000, 19100, 19200, 19300, 19400, 19500}) {
    // The record is set again for each dialog, so changes left by one dialog's OK cannot affect
    // the check of the next.
    hub->SetPassFail(odd);
    Open(resId, [](ScriptedUser& u) { u.Ok(); });
    EXPECT_TRUE(SameBytes(hub->GetPassFail(), odd)) << resId << " changed bytes at " << ::testing::PrintToString(Diff(hub->GetPassFail(), odd));
    // Exactly one pass/fail update notice follows each OK, even when nothing changed.
    EXPECT_EQ(PassFailNotices(), 1u) << resId;
  }
}

TEST_F(Dialogs, CancelEscapeAndCloseBoxWriteNothingAfterChangingEverything) {
  const DRAPassFailStruct odd = OddRecord();
  hub->SetPassFail(odd);
  client.Pump();
  // The three ways of leaving without OK: the Cancel button, the Escape key and the window's close
  // box.
  const std::vector<std::function<void(ScriptedUser&)>> enders = {[](ScriptedUser& u) { u.Cancel(); },
                                                                   [](ScriptedUser& u) { u.Escape(); },
                                                                   [](ScriptedUser& u) { u.CloseBox(); }};
  for (int resId : {19000, 19100, 19200, 19300, 19400, 19500}) {
    for (const auto& end : enders) {
      Open(resId, [&](ScriptedUser& u) {
        // Every check box is clicked, every enabled edit gets 7 and every combo box gets its first
        // entry, so the dialog's contents differ from the record before it is left.
        for (dra::ui::Window* w : u.Current().Children()) {
          if (auto* c = dynamic_cast<dra::ui::CheckBox*>(w)) u.Click(c->Id());
          // Disabled edits are skipped, because a greyed row takes no typing.
          if (auto* e = dynamic_cast<dra::ui::Edit*>(w); e && e->IsEnabled()) u.Type(e->Id(), "7");
          if (auto* b = dynamic_cast<dra::ui::ComboBox*>(w)) u.Select(b->Id(), 0);
        }
        end(u);
      });
      EXPECT_TRUE(SameBytes(hub->GetPassFail(), odd)) << resId;
      // Open clears the client's messages before the command, so this zero means the dialog itself
      // posted no update.
      EXPECT_EQ(PassFailNotices(), 0u) << resId;
    }
  }
}

TEST_F(Dialogs, OkWritesExactlyTheFieldTheUserChanged) {
  const DRAPassFailStruct odd = OddRecord();
  // Each case gives the dialog, the edit typed into, the text, and the byte offset of the double
  // the text must land in: the field's offset plus the member's offset inside DRAPassFailDbl.
  struct Case {
    int resId;
    int edit;
    const char* typed;
    size_t offset;
    double expected;
  } cases[] = {
      {19100, 19105, "5e4", offsetof(DRAPassFailStruct, Total) + offsetof(DRAPassFailDbl, Max), 5e4},
      {19200, 19202, "0.25", offsetof(DRAPassFailStruct, Roundness) + offsetof(DRAPassFailDbl, Min), 0.25},
      {19300, 19353, "0.5", offsetof(DRAPassFailStruct, GaussCorrelationMinor) + offsetof(DRAPassFailDbl, Max), 0.5},
      {19400, 19445, "3", offsetof(DRAPassFailStruct, TophatSDMMinor) + offsetof(DRAPassFailDbl, Min), 3},
      {19500, 19505, "100", offsetof(DRAPassFailStruct, DivergenceMajor) + offsetof(DRAPassFailDbl, Max), 100},
  };
  // Ellip on, Gauss method 1 and top hat method 2; the Gauss and top hat tests show these settings
  // enabling the minor-axis rows.
  SetComputations(true, 1, 2);
  for (const Case& c : cases) {
    hub->SetPassFail(odd);
    Open(c.resId, [&](ScriptedUser& u) {
      u.Type(c.edit, c.typed);
      u.Ok();
    });
    const DRAPassFailStruct got = hub->GetPassFail();
    double value = 0;
    // memcpy reads the double at a computed offset without casting to a possibly misaligned
    // pointer.
    std::memcpy(&value, reinterpret_cast<const char*>(&got) + c.offset, sizeof value);
    EXPECT_EQ(value, c.expected) << c.resId;
    // Every differing byte must lie within the 8 bytes of the typed double; in the Total max case,
    // for example, any other offset means the dialog rewrote a field the user left alone.
    for (size_t at : Diff(got, odd)) EXPECT_TRUE(at >= c.offset && at < c.offset + 8) << c.resId << " byte " << at;
  }
}

TEST_F(Dialogs, MasterDialogShowsAndStoresWhenResults) {
  DRAPassFailStruct r = OddRecord();
  // TTL and PassFail are forced true so the test can show PassFail turned off and TTL kept.
  r.TTL = true;
  r.PassFail = true;
  hub->SetPassFail(r);
  Open(19000, [](ScriptedUser& u) {
    EXPECT_EQ(u.Text(19002), "Passes");
    u.Select(19002, "Fails");
    u.Click(19001);  // master enable off: the other boxes stay enabled
    // The dump marks a greyed control with the word disabled, so finding no match means nothing
    // was greyed.
    EXPECT_EQ(u.Dump().find("disabled"), std::string::npos) << u.Dump();
    u.Ok();
  });
  const DRAPassFailStruct got = hub->GetPassFail();
  // Choosing "Fails" is stored as WhenResults 0.
  EXPECT_EQ(Copy(got.WhenResults), 0);
  EXPECT_FALSE(got.PassFail);
  EXPECT_TRUE(got.TTL);
  EXPECT_EQ(PassFailNotices(), 1u);
  // The expected record is OddRecord with only the two fields the user changed; TTL was already
  // true in r.
  r.WhenResults = 0;
  r.PassFail = false;
  EXPECT_TRUE(SameBytes(got, r));
}

TEST_F(Dialogs, QuantitativeLabelsFollowEllipAndPercentIsClamped) {
  for (bool ellip : {true, false}) {
    SetComputations(ellip, 0, 0);
    Open(19100, [&](ScriptedUser& u) {
      // Labels 19369 and 19370 name the two width rows by axis.
      EXPECT_EQ(u.Text(19369), ellip ? "Width Major" : "Width X");
      EXPECT_EQ(u.Text(19370), ellip ? "Width Minor" : "Width Y");
      // 150 is above the percent range; moving focus away clamps it and reformats it in the
      // dialog's exponent style, 1.000e+02.
      u.Type(19148, "150");
      u.Focus(19101);
      EXPECT_EQ(u.Text(19148), "1.000e+02");
      // Cancel keeps the clamped value out of the record.
      u.Cancel();
    });
  }
}

TEST_F(Dialogs, GaussWholeBeamDisablesTheMinorRowsAndKeepsThem) {
  const DRAPassFailStruct odd = OddRecord();
  hub->SetPassFail(odd);
  // With ellip on but Gauss method 0, the minor rows are greyed and the axis labels read X and Y.
  SetComputations(true, 0, 0);
  Open(19300, [](ScriptedUser& u) {
    for (int id : {19366, 19367, 19368, 19310, 19311, 19312, 19343, 19350, 19360}) {
      EXPECT_FALSE(u.Current().Item(id)->IsEnabled()) << id;
    }
    EXPECT_TRUE(u.Current().Item(19361)->IsEnabled());
    EXPECT_EQ(u.Text(19369), "X");
    EXPECT_EQ(u.Text(19370), "Y");
    // 19314 feeds GaussWidthMajor.Min, which shows that OK still writes an enabled row while other
    // rows are greyed.
    u.Type(19314, "2");
    u.Ok();
  });
  const DRAPassFailStruct got = hub->GetPassFail();
  EXPECT_EQ(Copy(got.GaussWidthMajor.Min), 2.0);
  // The three DRAPassFailDbl records starting at GaussHeightMinor keep their odd bytes: greyed
  // rows are kept, not cleared.
  EXPECT_EQ(std::memcmp(&got.GaussHeightMinor, &odd.GaussHeightMinor, 3 * sizeof(DRAPassFailDbl)), 0);
  // Method 1 with ellip on switches the labels to Major/Minor and enables the minor rows.
  SetComputations(true, 1, 0);
  Open(19300, [](ScriptedUser& u) {
    EXPECT_EQ(u.Text(19362), "Gauss Height Major");
    EXPECT_EQ(u.Text(19369), "Major");
    EXPECT_TRUE(u.Current().Item(19343)->IsEnabled());
    u.Cancel();
  });
  // With ellip off, method 1 names the rows by X and Y, as in "Gauss Deviation X".
  SetComputations(false, 1, 0);
  Open(19300, [](ScriptedUser& u) {
    EXPECT_EQ(u.Text(19364), "Gauss Deviation X");
    EXPECT_EQ(u.Text(19365), "Gauss Width Y");
    EXPECT_EQ(u.Text(19370), "Y");
    u.Cancel();
  });
}

TEST_F(Dialogs, TopHatLabelsFollowMethodAndApertureShape) {
  // method is the top hat method and shape is the aperture's DrawShape; minorEnabled covers both
  // row 19466 and row 19453.
  struct Case {
    int method, shape;
    const char* fluence;
    const char* minorSdm;
    bool minorEnabled;
  } cases[] = {{2, 3, "Top Hat Fluence Long", "SD \xF7 Mean, %, Short", true},
               {2, 1, "Top Hat Fluence X", "SD \xF7 Mean, %, Y", true},
               {1, 1, "Top Hat Fluence", "SD \xF7 Mean, %, Y", false}};
  for (const Case& c : cases) {
    SetComputations(false, 0, c.method);
    DRAApertureStruct a = hub->GetAperture();
    // Under method 2, DrawShape 3 gives Long/Short labels and DrawShape 1 gives X/Y; under method
    // 1 the minor rows are greyed and the fluence label carries no axis.
    a.DrawShape = c.shape;
    hub->SetAperture(a);
    Open(19400, [&](ScriptedUser& u) {
      EXPECT_EQ(u.Text(19475), c.fluence);
      EXPECT_EQ(u.Text(19453), c.minorSdm);
      EXPECT_EQ(u.Current().Item(19466)->IsEnabled(), c.minorEnabled);
      EXPECT_EQ(u.Current().Item(19453)->IsEnabled(), c.minorEnabled);
      u.Cancel();
    });
  }
}

TEST_F(Dialogs, DivergenceLabelsFollowEllip) {
  SetComputations(false, 0, 0);
  Open(19500, [](ScriptedUser& u) {
    // With ellip off the divergence rows are named X and Y; the ellip-on labels are checked in
    // LimitDialogsFollowTheComputationsUnderThem.
    EXPECT_EQ(u.Text(19513), "X Divergence");
    EXPECT_EQ(u.Text(19514), "Y Divergence");
    u.Cancel();
  });
}

// The limit dialogs that label and grey their rows by the computation settings (the top hat's by
// the aperture's shape too) follow those records while open, both ways: a controller's change
// under the dialog relabels, greys or enables the rows as at opening on it, and a limit the
// person typed before it stays and is written by OK, a greyed row's too.
TEST_F(Dialogs, LimitDialogsFollowTheComputationsUnderThem) {
  // Sets the aperture's DrawShape through the hub, as a controller would.
  const auto shape = [this](int drawShape) {
    DRAApertureStruct a = hub->GetAperture();
    a.DrawShape = drawShape;
    hub->SetAperture(a);
  };
  // before sets what is in force at opening and change alters it while the dialog is open; texts,
  // enabled and greyed describe the dialog after the change.
  struct Case {
    const char* name;
    int resId;
    std::function<void()> before, change;
    int typed;  // the edit the person types 7 into before the change
    std::vector<std::pair<int, std::string>> texts;
    std::vector<int> enabled, greyed;
  };
  const std::vector<Case> cases = {
      {"gauss whole beam to X/Y", 19300, [&] { SetComputations(false, 0, 0); }, [&] { SetComputations(false, 1, 0); },
       19314, {{19362, "Gauss Height X"}, {19366, "Gauss Height Y"}, {19369, "X"}, {19370, "Y"}},
       {19366, 19310, 19311, 19312, 19343, 19350, 19360}, {}},
      {"gauss major/minor to whole beam", 19300, [&] { SetComputations(true, 1, 0); },
       [&] { SetComputations(true, 0, 0); }, 19344,
       {{19361, "Gauss Width X"}, {19362, "Gauss Height"}, {19366, "Gauss Height Y"}, {19369, "X"}, {19370, "Y"}},
       {19361, 19314}, {19366, 19310, 19311, 19312, 19343, 19344, 19345, 19360}},
      {"quantitative ellip on", 19100, [&] { SetComputations(false, 0, 0); }, [&] { SetComputations(true, 0, 0); },
       19122, {{19369, "Width Major"}, {19370, "Width Minor"}}, {}, {}},
      {"divergence ellip on", 19500, [&] { SetComputations(false, 0, 0); }, [&] { SetComputations(true, 0, 0); },
       19502, {{19513, "Major Divergence"}, {19514, "Minor Divergence"}}, {}, {}},
      {"top hat area to line aperture", 19400, [&] {
         // Shape 1 with method 1, then method 2: the rows of the line aperture's second axis come
         // into use.
         shape(1);
         SetComputations(false, 0, 1);
       },
       [&] { SetComputations(false, 0, 2); }, 19402,
       {{19475, "Top Hat Fluence X"}, {19453, "SD \xF7 Mean, %, Y"}}, {19453, 19465, 19466, 19460, 19482}, {}},
      {"top hat line aperture, ellipse to circle", 19400, [&] {
         shape(3);
         SetComputations(false, 0, 2);
       },
       [&] { shape(1); }, 19402, {{19475, "Top Hat Fluence X"}, {19477, "Top Hat Fluence Y"}}, {19466}, {}},
      {"top hat line aperture to data", 19400, [&] {
         shape(3);
         SetComputations(false, 0, 2);
       },
       [&] { SetComputations(false, 0, 0); }, 19468, {{19475, "Top Hat Fluence"}, {19453, "SD \xF7 Mean, %, Y"}},
       {19402}, {19453, 19465, 19466, 19460, 19468, 19482}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    // The typed edit's byte offset is looked up in the item table instead of being written into
    // the case.
    const std::vector<PassFailItem> items = PassFailItems(c.resId, 1, 1);
    const auto typed = std::find_if(items.begin(), items.end(), [&](const PassFailItem& it) { return it.id == c.typed; });
    // ASSERT ends the case if the edit is not an item of that dialog, since the offset would then
    // mean nothing.
    ASSERT_NE(typed, items.end());
    const size_t offset = typed->offset;
    Open(c.resId, [&](ScriptedUser& u) {
      u.Type(c.typed, "7");
      // Moving focus away ends the edit, as a person would before the controller's change arrives.
      u.Focus(kHelpButtonId);
      // The change runs inside the modal dialog's script, so it reaches the dialog while the
      // dialog is in the service's Open list.
      c.change();
      client.Pump();  // the dialog's loop comes round
      for (const auto& [id, text] : c.texts) EXPECT_EQ(u.Text(id), text) << id;
      for (int id : c.enabled) EXPECT_TRUE(u.Current().Item(id)->IsEnabled()) << id;
      for (int id : c.greyed) EXPECT_FALSE(u.Current().Item(id)->IsEnabled()) << id;
      // atof reads the shown text back, so a reformatted 7 still matches.
      EXPECT_EQ(std::atof(u.Text(c.typed).c_str()), 7.0) << "the person's limit";
      u.Ok();
    });
    double got = 0;
    const DRAPassFailStruct p = hub->GetPassFail();
    std::memcpy(&got, reinterpret_cast<const char*>(&p) + offset, sizeof got);
    // OK writes the typed 7 even where the change greyed its row, as in the last top hat case,
    // where 19468 is among the greyed rows.
    EXPECT_EQ(got, 7.0);
  }
}

TEST_F(Dialogs, AngleOutOfRangeBlocksOkWithTheRangeMessage) {
  // One box is expected for the entry of 120, and it is answered with OK.
  services->ExpectMessageBox("Value is not in the range -90 to 90.", dra::IDOK);
  Open(19200, [](ScriptedUser& u) {
    u.Type(19208, "120");
    // Enter tries OK; the out-of-range angle keeps the dialog open after the box.
    u.Enter();
    EXPECT_FALSE(u.Current().Ended());
    u.Type(19208, "-30");
    u.Enter();
  });
  // The second Enter, with -30, ends the dialog, and the record holds that second value.
  EXPECT_EQ(Copy(hub->GetPassFail().RotateOrientation), -30);
}

TEST_F(Dialogs, HelpAsksForTheDialogsOwnPopup) {
  // The two tool-bar dialogs and all six pass/fail dialogs.
  for (int resId : {14000, 17000, 19000, 19100, 19200, 19300, 19400, 19500}) {
    dra::ui::Rect button;
    Open(resId, [&](ScriptedUser& u) {
      // The button's screen rectangle is read while the dialog exists and compared with the help
      // request after the dialog closes.
      button = u.Current().Item(kHelpButtonId)->ScreenRect();
      u.Click(kHelpButtonId);
      u.Cancel();
    });
    const auto calls = services->CallsOf(dra::ScriptedServices::Kind::Help);
    ASSERT_FALSE(calls.empty());
    const dra::HelpRequest& h = calls.back().helpRequest;
    EXPECT_EQ(h.command, dra::HelpCommand::Popup);
    // The pop-up's id is the dialog's resource id.
    EXPECT_EQ(h.id, static_cast<uint32_t>(resId));
    EXPECT_EQ(h.file, "/opt/dra/DRA-USB Help.chm::drausbhelp.TXT");
    // The pop-up sits 50 units left of and 20 units above the Help button's top-left corner.
    EXPECT_EQ(h.x, button.left - 50);
    EXPECT_EQ(h.y, button.top - 20);
  }
  // A page no viewer takes: the dialog says so in a box of its own, over the dialog.
  services->SetHelpFailure("The help page \"index.html\" could not be opened");
  services->ExpectMessageBox("could not be opened", dra::IDOK);
  Open(14000, [](ScriptedUser& u) {
    u.Click(kHelpButtonId);
    u.Cancel();
  });
  // Checks that the expected box was shown before the recorded calls are inspected.
  services->VerifyAndClear();
  const auto boxes = services->CallsOf(dra::ScriptedServices::Kind::MessageBox);
  ASSERT_FALSE(boxes.empty());
  // The failure box carries the caption Help.
  EXPECT_EQ(boxes.back().caption, "Help");
}

TEST_F(Dialogs, CaptureToolbarKeepsSyncResultsAndNeverStoresTriggerInterval) {
  // The odd value 7 in SyncResults shows whether the dialog keeps it untouched.
  DRACaptureToolbarStruct t{};
  t.SyncResults = 7;
  t.Integration = 1;
  t.Print = 1;
  hub->SetCaptureToolbar(t);
  DRACameraSpecialStruct special = hub->GetCameraSpecial();
  // With camera integration off, boxes 13008 and 12093 are greyed, yet Integration 1 in the record
  // is kept.
  special.Integration = false;
  hub->SetCameraSpecial(special);
  Open(14000, [](ScriptedUser& u) {
    EXPECT_FALSE(u.Current().Item(13008)->IsEnabled());
    EXPECT_FALSE(u.Current().Item(12093)->IsEnabled());
    u.Click(13051);  // Print off
    u.Click(13001);  // Capture Method on
    u.Ok();
  });
  const DRACaptureToolbarStruct got = hub->GetCaptureToolbar();
  EXPECT_EQ(Copy(got.SyncResults), 7);
  EXPECT_EQ(Copy(got.Integration), 1);
  // TriggerInterval reads 0 after OK: the dialog never stores it.
  EXPECT_EQ(Copy(got.TriggerInterval), 0);
  EXPECT_EQ(Copy(got.Print), 0);
  EXPECT_EQ(Copy(got.CaptureMethod), 1);
}

TEST_F(Dialogs, DisplayToolbarRoundTripsAndCancelWritesNothing) {
  DRADisplayToolbarStruct t{};
  t.Grid = 1;
  t.Surface = 1;
  hub->SetDisplayToolbar(t);
  Open(17000, [](ScriptedUser& u) {
    // The Surface box shows the record's value, checked, while it is hidden and disabled.
    EXPECT_NE(u.Dump().find("16023 button \"Surface\" disabled hidden checked"), std::string::npos) << u.Dump();
    // 16019 is the Grid box; Cancel undoes the click.
    u.Click(16019);
    u.Cancel();
  });
  EXPECT_EQ(Copy(hub->GetDisplayToolbar().Grid), 1);
  Open(17000, [](ScriptedUser& u) {
    u.Click(16019);
    // 16001 turns BeamView on; together with Grid off, these are the only changes.
    u.Click(16001);
    u.Ok();
  });
  DRADisplayToolbarStruct want = t;
  want.Grid = 0;
  want.BeamView = 1;
  const DRADisplayToolbarStruct got = hub->GetDisplayToolbar();
  // The whole record is compared, so Surface must still be 1.
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
}

// A record changed while a tool-bar dialog is open (a controller's configuration loaded
// meanwhile) keeps every flag the person left as shown; the boxes the person changed win.
TEST_F(Dialogs, ToolbarDialogsWriteThePersonsBoxesOverTheRecordInForce) {
  DRADisplayToolbarStruct d{};
  d.Grid = 1;
  hub->SetDisplayToolbar(d);
  Open(17000, [&](ScriptedUser& u) {
    // The change is made from inside the modal run, the way a controller's loaded configuration
    // would arrive.
    DRADisplayToolbarStruct meanwhile = hub->GetDisplayToolbar();
    meanwhile.Grid = 0;
    meanwhile.Contour = 1;
    hub->SetDisplayToolbar(meanwhile);
    u.Click(16001);  // BeamView on
    u.Ok();
  });
  // Grid 0 and Contour 1 come from the change made meanwhile; BeamView 1 comes from the person's
  // click.
  DRADisplayToolbarStruct wantD{};
  wantD.Contour = 1;
  wantD.BeamView = 1;
  const DRADisplayToolbarStruct gotD = hub->GetDisplayToolbar();
  EXPECT_EQ(std::memcmp(&gotD, &wantD, sizeof gotD), 0);

  DRACaptureToolbarStruct c{};
  c.SyncResults = 7;
  c.Print = 1;
  hub->SetCaptureToolbar(c);
  Open(14000, [&](ScriptedUser& u) {
    DRACaptureToolbarStruct meanwhile = hub->GetCaptureToolbar();
    meanwhile.SyncResults = 3;
    meanwhile.Print = 0;
    meanwhile.CameraGain = 1;
    hub->SetCaptureToolbar(meanwhile);
    u.Click(13001);  // Capture Method on
    u.Ok();
  });
  // SyncResults 3, Print 0 and CameraGain 1 come from the record in force; CaptureMethod comes
  // from the click.
  DRACaptureToolbarStruct wantC{};
  wantC.SyncResults = 3;
  wantC.CameraGain = 1;
  wantC.CaptureMethod = 1;
  const DRACaptureToolbarStruct gotC = hub->GetCaptureToolbar();
  EXPECT_EQ(std::memcmp(&gotC, &wantC, sizeof gotC), 0);
}

// Every settings dialog follows its record while it is open: a box the person has not touched
// shows a change made under it (a controller's, a tool bar's), and OK keeps it.
TEST_F(Dialogs, EverySettingsDialogShowsAChangeOfItsRecordMadeWhileItIsOpen) {
  auto flip = [](bool& b) { b = !b; };
  // A check item of a limit dialog: its byte in the pass/fail record.
  auto limitFlag = [this](int resId) {
    // The dialog's first check item gives the box and its byte.
    for (const PassFailItem& it : PassFailItems(resId, 1, 1))
      if (it.kind == PassFailItem::Kind::Check) return std::pair<int, size_t>{it.id, it.offset};
    // When a dialog has no check item the result is {0, 0}, and the ASSERT on box fails that case.
    return std::pair<int, size_t>{0, 0};
  };
  struct Case {
    int resId;
    int box;
    std::function<void()> change;  // turns the box's field over through the hub's setter
    std::function<bool()> field;   // the field as in force
  };
  std::vector<Case> cases = {
      {11000, 11012,
       [&] {
         DRAApertureStruct a = hub->GetAperture();
         a.AutoAperture = !a.AutoAperture;
         hub->SetAperture(a);
       },
       [&] { return Copy(hub->GetAperture().AutoAperture); }},
      {12000, 12049,
       [&] {
         DRACameraStruct c = hub->GetCamera();
         c.Lens = !c.Lens;
         hub->SetCamera(c, true, false);
       },
       [&] { return Copy(hub->GetCamera().Lens); }},
      {13000, 13015,
       [&] {
         DRACaptureStruct c = hub->GetCapture();
         c.Summing = !c.Summing;
         hub->SetCapture(c);
       },
       [&] { return Copy(hub->GetCapture().Summing); }},
      {14000, 13001,
       [&] {
         DRACaptureToolbarStruct t = hub->GetCaptureToolbar();
         t.CaptureMethod = t.CaptureMethod ? 0 : 1;
         hub->SetCaptureToolbar(t);
       },
       [&] { return Copy(hub->GetCaptureToolbar().CaptureMethod) != 0; }},
      {15000, 15010,
       [&] {
         DRAComputationsStruct c = hub->GetComputations();
         // flip needs a bool lvalue, so the field goes through a local.
         bool g = c.Gauss;
         flip(g);
         c.Gauss = g;
         hub->SetComputations(c);
       },
       [&] { return Copy(hub->GetComputations().Gauss); }},
      {16000, 16019,
       [&] {
         DRADisplayStruct d = hub->GetDisplay();
         d.Grid = !d.Grid;
         hub->SetDisplay(d);
       },
       [&] { return Copy(hub->GetDisplay().Grid); }},
      {17000, 16019,
       [&] {
         DRADisplayToolbarStruct t = hub->GetDisplayToolbar();
         t.Grid = t.Grid ? 0 : 1;
         hub->SetDisplayToolbar(t);
       },
       [&] { return Copy(hub->GetDisplayToolbar().Grid) != 0; }},
      {19000, 19003,
       [&] {
         DRAPassFailStruct p = hub->GetPassFail();
         p.TTL = !p.TTL;
         hub->SetPassFail(p);
       },
       [&] { return Copy(hub->GetPassFail().TTL); }},
  };
  for (int resId : {19100, 19200, 19300, 19400, 19500}) {
    const auto [id, offset] = limitFlag(resId);
    // Reads the dialog's check byte from the record in force.
    auto byte = [this, offset = offset] {
      const DRAPassFailStruct p = hub->GetPassFail();
      uint8_t b = 0;
      std::memcpy(&b, reinterpret_cast<const char*>(&p) + offset, 1);
      return b;
    };
    cases.push_back({resId, id,
                     [this, byte, offset = offset] {
                       DRAPassFailStruct p = hub->GetPassFail();
                       // Any nonzero byte, including OddRecord's 2, becomes 0, and 0 becomes 1.
                       const uint8_t b = byte() ? 0 : 1;
                       std::memcpy(reinterpret_cast<char*>(&p) + offset, &b, 1);
                       hub->SetPassFail(p);
                     },
                     [byte] { return byte() != 0; }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resId);
    ASSERT_NE(c.box, 0);
    // was is read before opening: the box must show it, then its opposite after the change, and OK
    // must keep the opposite.
    const bool was = c.field();
    Open(c.resId, [&](ScriptedUser& u) {
      auto* box = dynamic_cast<dra::ui::CheckBox*>(u.Current().Item(c.box));
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->GetCheck() != 0, was);
      c.change();
      client.Pump();  // the dialog's loop comes round
      EXPECT_EQ(box->GetCheck() != 0, !was) << "shown";
      u.Ok();
    });
    EXPECT_EQ(c.field(), !was) << "kept";
  }
}

// An id without an entry, or an entry without a dialog, is a dialog that could not be made: the
// caller says so; the service shows nothing itself.
TEST_F(Dialogs, AnIdWithoutADialogIsNotCreated) {
  // An entry whose factory is empty.
  service->Register({12999, "Sample", {}});
  // 12999 has an empty factory and 12998 has no entry; both give kNotCreated.
  for (int id : {12999, 12998}) EXPECT_EQ(service->Execute(id, hub.get()), TSettingsDialogs::kNotCreated) << id;
  EXPECT_TRUE(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).empty());
  // No dialog ran, so the scripted user saw none.
  EXPECT_TRUE(user->Ran().empty());
}

// --- Comment dialog --------------------------------------------------------------------

class Comment : public ::testing::Test {
 protected:
  // Failures of the scripted services and of the scripted user become test failures.
  dra::ScriptedServices services{[](const std::string& why) { ADD_FAILURE() << why; }};
  ScriptedUser user{[](const std::string& why) { ADD_FAILURE() << why; }};
};

TEST_F(Comment, TheBoxesExcludeEachOtherAndReportTheChoice) {
  char buffer[256] = "first comment";
  // sticky 2 opens with the second box, 22401 "Assign to All and Future frames", checked.
  int sticky = 2;
  user.Expect(17010, [](ScriptedUser& u) {
    EXPECT_NE(u.Dump().find("22401 button \"Assign to All and Future frames\" checked"), std::string::npos) << u.Dump();
    // Clicking 22400 checks it and clears 22401, so the reported choice is 1.
    u.Click(22400);
    EXPECT_NE(u.Dump().find("22401 button \"Assign to All and Future frames\" unchecked"), std::string::npos);
    u.Type(4090, "second");
    u.Ok();
  });
  TFrameComment d(nullptr, "Frame Comment", "Comment:", buffer, sizeof buffer, &sticky);
  EXPECT_EQ(d.Execute(), dra::IDOK);
  EXPECT_EQ(sticky, 1);
  EXPECT_STREQ(buffer, "second");
}

TEST_F(Comment, UncheckingLeavesNeitherAndCancelKeepsEverything) {
  char buffer[256] = "keep";
  int sticky = 1;
  user.Expect(17010, [](ScriptedUser& u) {
    // Clicking 22400 while it is checked (sticky 1) unchecks it and leaves neither box checked,
    // which is reported as -1.
    u.Click(22400);
    u.Ok();
  });
  TFrameComment(nullptr, "t", "p", buffer, sizeof buffer, &sticky).Execute();
  EXPECT_EQ(sticky, -1);
  // Both 0 and -1 open with neither box checked; Cancel must restore both the number and the text.
  for (int start : {0, -1}) {
    sticky = start;
    user.Expect(17010, [](ScriptedUser& u) {
      EXPECT_NE(u.Dump().find("22400 button \"Assign to All frames\" unchecked"), std::string::npos);
      EXPECT_NE(u.Dump().find("22401 button \"Assign to All and Future frames\" unchecked"), std::string::npos);
      u.Click(22401);
      u.Type(4090, "changed");
      u.Cancel();
    });
    EXPECT_EQ(TFrameComment(nullptr, "t", "p", buffer, sizeof buffer, &sticky).Execute(), dra::IDCANCEL);
    EXPECT_EQ(sticky, start);
    EXPECT_STREQ(buffer, "keep");
  }
}

TEST_F(Comment, TheTextFitsTheBufferAndNeedsNoChoice) {
  char buffer[256] = "";
  user.Expect(17010, [](ScriptedUser& u) {
    // 300 characters are typed; the edit keeps sizeof buffer − 1 = 255, leaving room for the
    // terminator.
    u.Type(4090, std::string(300, 'x'));
    EXPECT_EQ(u.Text(4090).size(), 255u);
    u.Click(22401);
    u.Ok();
  });
  // With a null choice pointer, clicking a box is allowed and no choice is reported.
  TFrameComment d(nullptr, "Remote Command", "Command:", buffer, sizeof buffer, nullptr);
  EXPECT_EQ(d.Execute(), dra::IDOK);
  EXPECT_EQ(std::strlen(buffer), 255u);
}

// --- About box -------------------------------------------------------------------------

TEST(About, ShowsVersionCopyrightAndTheCameraSerial) {
  ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
  // Writes a version file in the format AboutDialog reads from its fourth argument.
  const std::string file = std::string(std::getenv("TMPDIR")) + "/prog";
  std::ofstream(file, std::ios::binary) << std::string(1, '\x7f') + "DRAVER\nTranslation=04E40409\n"
                                        << "040904e4\\ProductName=DRA-USB\n040904e4\\ProductVersion=3.2\n"
                                        << "040904e4\\LegalCopyright=(c) Maker\n" << std::string(1, '\x7f') + "END\n";
  user.Expect(22000, [](ScriptedUser& u) {
    // ProductVersion 3.2 is shown as "Version 3.2", and the product name gets " For Linux"
    // appended.
    EXPECT_EQ(u.Text(22001), "Version 3.2");
    EXPECT_EQ(u.Text(22002), "DRA-USB For Linux");
    EXPECT_EQ(u.Text(22003), "(c) Maker");
    EXPECT_EQ(u.Text(22004), "Lumenera Camera Serial Number 4711");
    EXPECT_EQ(u.Text(22005), "");  // no special build
    u.Ok();
  });
  AboutDialog(nullptr, 4711, 22000, file).Execute();
  user.Expect(22000, [](ScriptedUser& u) {
    // With no readable file the version line holds only the word, and serial 0 leaves the serial
    // line empty.
    EXPECT_EQ(u.Text(22001), "Version");
    EXPECT_EQ(u.Text(22004), "");
    u.Enter();
  });
  AboutDialog(nullptr, 0, 22000, "/nonexistent").Execute();
}

TEST(About, TheProgramCarriesItsOwnVersion) {
  ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
  user.Expect(22000, [](ScriptedUser& u) {
    // Without a file argument the dialog shows the program's own version, here 1.0.
    EXPECT_EQ(u.Text(22001), "Version 1.0");
    u.Ok();
  });
  AboutDialog(nullptr, 1, 22000).Execute();
}

}  // namespace
