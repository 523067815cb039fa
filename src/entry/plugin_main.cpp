/*
 * Routes each host call by its selector. An About call carries a different record type and needs
 * no instance state, so it branches off first. A filter phase publishes the record and basic
 * suite, resolves the module instance, obtains the state, and only then acts on the selector.
 */
#include "entry/plugin_main.h"

#include "convert/tile_pass.h"
#include "entry/about_box.h"
#include "entry/instance_state.h"
#include "entry/module_values.h"
#include "host/host_access.h"
#include "settings/script_settings.h"

namespace {

void RefreshModuleInstance(SPPluginRef plugInRef) {
  // Retried on each call until an answer is found, then kept. CurrentBasicSuite must be set
  // beforehand.
  if (ModuleInstance == nullptr)
    ModuleInstance = LookUpModuleInstance(CurrentBasicSuite, plugInRef, &LoadedInstance);
}

void RunAbout(AboutRecord* about) {
  CurrentBasicSuite = about->sSPBasic;
  RefreshModuleInstance(about->plugInRef);
  ShowAboutBox(about);
}

void RunFilterPhase(int16_t selector, FilterRecord* record, intptr_t* data, int16_t* result) {
  CurrentFilterRecord = record;
  CurrentBasicSuite = record->sSPBasic;
  RefreshModuleInstance(record->plugInRef);

  InstanceState* state =
      ObtainStateBlock(result, record, sizeof(InstanceState), data, InitInstanceState);
  if (state == nullptr) {
    *result = memFullErr;
    return;
  }
  // Has to precede the switch: WriteOutRect uses the 32-bit fields only once this flag is nonzero.
  if (record->bigDocumentData != nullptr) record->bigDocumentData->PluginUsing32BitCoordinates = 1;

  switch (selector) {
    case filterSelectorParameters:
      if (ReadScriptSettings(state)) state->dialogRequested = 1;
      break;
    case filterSelectorPrepare:
      record->bufferSpace = 0;
      record->maxSpace = 0;
      break;
    case filterSelectorStart:
      RunStartPass(state);
      break;
    case filterSelectorContinue:
      // An empty rectangle asks the host for no further output.
      WriteOutRect(record, VRect{0, 0, 0, 0});
      break;
    case filterSelectorFinish:
      break;
    default:
      *result = filterBadParameters;
      break;
  }
}

}  // namespace

extern "C" void PluginMain(int16_t selector, void* record, intptr_t* data, int16_t* result) {
  if (selector == filterSelectorAbout) {
    RunAbout(static_cast<AboutRecord*>(record));
    return;
  }
  RunFilterPhase(selector, static_cast<FilterRecord*>(record), data, result);
}
