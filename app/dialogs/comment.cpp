/*
 * A text prompt whose Set transfer copies the caller's buffer and sticky choice into the controls,
 * and whose Get transfer copies them back. The response table sends clicks on either check box to
 * EvCheckBox, which unchecks the other one, so at most one is checked. SetupWindow limits the edit
 * to BufferSize.
 */
#include "app/dialogs/comment.h"

#include <algorithm>
#include <cstring>

#include "app/dialogs/ddialog.h"

namespace {
// Ids of the prompt label, the edit, and the two check boxes.
constexpr int kPrompt = 4091, kText = 4090, kAll = 22400, kFuture = 22401;
}

DRA_RESPONSE_TABLE(TFrameComment, dra::ui::Dialog,
                   dra::OnCommand<&TFrameComment::EvCheckBox>(kFuture),
                   dra::OnCommand<&TFrameComment::EvCheckBox>(kAll))

TFrameComment::TFrameComment(dra::ui::Window* parent, const char* title, const char* prompt, char* buffer,
                             int bufferSize, int* sticky, dra::ui::Validator* validator)
    : Dialog(parent, (RegisterDialogResources(), 17010)),
      Sticky(sticky),
      Prompt(prompt ? prompt : ""),
      Buffer(buffer),
      BufferSize(std::max(bufferSize, 1)) {
  SetCaption(title ? title : "");
  Text = Adopt(new dra::ui::Edit(this, kText));
  if (validator) Text->SetValidator(validator);
  Future = Adopt(new dra::ui::CheckBox(this, kFuture));
  All = Adopt(new dra::ui::CheckBox(this, kAll));
}

void TFrameComment::SetupWindow() {
  Dialog::SetupWindow();
  Text->SetTextLimit(BufferSize);
}

void TFrameComment::TransferData(dra::ui::TransferDirection dir) {
  if (dir == dra::ui::TransferDirection::Set) {
    if (auto* prompt = Item(kPrompt)) prompt->SetText(Prompt);
    Text->SetText(Buffer ? std::string(Buffer, strnlen(Buffer, static_cast<size_t>(BufferSize))) : std::string());
    // Sticky values other than 1 or 2, or a null sticky, leave the boxes as the dialog resource
    // sets them.
    if (Sticky && *Sticky == 1) {
      All->Check();
      Future->Uncheck();
    } else if (Sticky && *Sticky == 2) {
      Future->Check();
      All->Uncheck();
    }
    return;
  }
  if (Buffer) {
    const std::string t = Text->GetText();
    // At most BufferSize - 1 characters are kept so the zero fits; e.g. with BufferSize 80 and 90
    // typed, 79 are copied and Buffer[79] is set to zero.
    const size_t n = std::min(t.size(), static_cast<size_t>(BufferSize - 1));
    std::memcpy(Buffer, t.data(), n);
    Buffer[n] = '\0';
  }
  // Future wins when both boxes are checked, and neither gives -1.
  if (Sticky) *Sticky = Future->GetCheck() == dra::ui::BF_CHECKED ? 2 : All->GetCheck() == dra::ui::BF_CHECKED ? 1 : -1;
}

void TFrameComment::EvCheckBox() {
  // The box just clicked has the focus; the other one of the pair goes off.
  auto* clicked = dynamic_cast<dra::ui::CheckBox*>(dra::ui::FocusedWindow());
  if (!clicked || (clicked != All && clicked != Future)) return;
  (clicked == Future ? All : Future)->Uncheck();
}
