// A one-line text input with a prompt and two mutually exclusive check boxes that say how far
// the text applies ("Assign to All frames", "Assign to All and Future frames"). It edits the
// caller's buffer in place and reports the choice through the caller's integer: 1 all frames,
// 2 all and future frames, -1 neither. Cancel and the close box change neither.
#pragma once

#include "platform/ui/dialog.h"

class TFrameComment : public dra::ui::Dialog {
 public:
  DRA_RESPONSE_TABLE_DECL;
  // bufferSize counts the terminating zero; `sticky` may be null; the validator, when
  // given, belongs to the dialog and checks the text on OK.
  TFrameComment(dra::ui::Window* parent, const char* title, const char* prompt, char* buffer, int bufferSize,
                int* sticky = nullptr, dra::ui::Validator* validator = nullptr);

  void TransferData(dra::ui::TransferDirection dir) override;

 protected:
  void SetupWindow() override;
  void EvCheckBox();

 private:
  int* Sticky;
  std::string Prompt;
  char* Buffer;
  int BufferSize;
  dra::ui::Edit* Text;
  dra::ui::CheckBox* Future;
  dra::ui::CheckBox* All;
};
