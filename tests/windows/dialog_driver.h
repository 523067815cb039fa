// Drives the plug-in's settings dialog as a user would, from inside its own
// modal loop: a hook on the calling thread catches the dialog as it is
// activated and a timer then plays a script of keyboard and mouse input,
// one step per tick, taking down what the dialog shows along the way. Input
// that goes through X arrives when it arrives: a script waits for the state
// it means to look at.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "host_session.h"

enum DialogStepKind {
  kLook,        // take down what the dialog shows
  kFocus,       // move the focus to a control, as Tab would (an edit's text gets selected)
  kType,        // characters typed into the focused control
  kPress,       // a key pressed and released on the focused control
  kClick,       // a left click in the middle of a control
  kCloseBox,    // the title bar's close box
  kScreenshot,  // the screen around the dialog, saved as a PNG
  kXInput,      // real X input through xdotool, with these arguments
  kXClick,      // a real mouse click on a control, or on an entry of its dropped list
  kNoChoice,    // no entry of the direction list selected (no user can do this)
  kAwait,       // no further step until the dialog shows a state, or a deadline passes
};

struct DialogLook;

struct DialogStep {
  DialogStepKind kind = kLook;
  int control = 0;   // kFocus, kClick, kXClick
  int entry = -1;    // kXClick: the list entry, or -1 for the control itself
  std::string text;  // kType; kXInput; kScreenshot: the file, relative to the working directory
  WORD key = 0;      // kPress
  bool (*holds)(const DialogLook&) = nullptr;  // kAwait; `text` says what it waits for
};

DialogStep Look();
DialogStep Focus(int control);
DialogStep Type(const std::string& text);
DialogStep Press(WORD key);
DialogStep Click(int control);
DialogStep CloseBox();
DialogStep Screenshot(const std::string& file);
DialogStep XInput(const std::string& xdotoolArguments);
DialogStep XClick(int control, int entry = -1);
DialogStep NoChoice();
DialogStep Await(const std::string& what, bool (*holds)(const DialogLook&));

struct DialogLook {
  std::string title;
  std::vector<std::string> entries;  // the direction list, in order
  int selection = -1;
  bool listDropped = false;
  int listHeight = 0;                // of the list the combo box drops, in pixels
  int entryHeight = 0;
  std::string blackPoint, whitePoint, gamma;
  int focusId = 0;                   // control id of the focused window
  bool focusSelected = false;        // the focused field's whole text is selected
  std::string message;               // the text of a message box the dialog owns, "" when none
  std::string messageTitle;
  HWND owner = nullptr;
  bool ownerEnabled = true;
  bool visible = false;              // the dialog itself, on screen
  bool moduleContextActive = false;  // the active activation context is the module's own
};

struct DialogDrive {
  std::vector<DialogStep> steps;
  HMODULE module = nullptr;  // whose activation context kLook compares with
  // What happened:
  int appearances = 0;
  std::vector<DialogLook> looks;
  bool leftOpen = false;  // the steps ran out with the dialog still open; the driver ended it
  bool screenshotSaved = false;
  bool xInputFailed = false;
  std::vector<std::string> neverSeen;  // what an Await step waited for until its deadline
};

// Calls the entry point with the selector while the driver watches this
// thread for the dialog, and answers the result.
int16_t CallWithDialog(HostSession* session, int16_t selector, DialogDrive* drive);
// A whole filter run, likewise.
std::vector<PhaseReport> RunFilterWithDialog(HostSession* session, bool withParameters, DialogDrive* drive);
