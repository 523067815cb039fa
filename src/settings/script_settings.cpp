/*
 * Carries the conversion settings between the state and the host's scripting descriptor. Reading
 * walks the descriptor's keys, overwrites just the settings it finds there and then answers
 * whether the dialog is wanted. Writing puts all four settings into a new descriptor, but not once
 * the result cell holds an error. When the descriptor procedures are unavailable, both leave the
 * settings and the descriptor alone.
 */
#include "settings/script_settings.h"

#include "host/host_access.h"

// The get procedures' codes are not examined: each reads into a local that
// starts as the current setting, so a get that fails without storing leaves
// that setting as it was.
Boolean ReadScriptSettings(InstanceState* state) {
  const FilterRecord* record = state->hostRecord;
  PIDescriptorParameters* params = record->descriptorParameters;
  // With no descriptor to play back, the user has to be asked, hence true.
  if (!DescriptorProcsAvailable(params)) return true;

  const ReadDescriptorProcs* procs = params->readDescriptorProcs;
  int32_t noKeys[] = {0};
  PIReadDescriptor reader = procs->openReadDescriptorProc(params->descriptor, noKeys);
  if (reader == nullptr) return PlaybackShowsDialog(params);

  DescriptorKeyID key = 0;
  DescriptorTypeID type = 0;
  int32_t flags = 0;
  while (procs->getKeyProc(reader, &key, &type, &flags)) {
    switch (key) {
      case kKeyConversion: {
        DescriptorEnumID value = state->logToLinear ? kToLinear : kToLog;
        procs->getEnumeratedProc(reader, &value);
        // Any value but kToLog counts as log to linear, an unknown one included.
        state->logToLinear = value != kToLog;
        break;
      }
      case kKeyBlackPoint: {
        int32_t value = state->blackPoint;
        procs->getIntegerProc(reader, &value);
        state->blackPoint = static_cast<uint16_t>(value);
        break;
      }
      case kKeyWhitePoint: {
        int32_t value = state->whitePoint;
        procs->getIntegerProc(reader, &value);
        state->whitePoint = static_cast<uint16_t>(value);
        break;
      }
      case kKeyGamma: {
        // Widening is exact, so an unstored value narrows back unchanged.
        double value = state->gamma;
        procs->getFloatProc(reader, &value);
        state->gamma = static_cast<float>(value);
        break;
      }
      // Other keys are passed over, so they neither stop the loop nor touch a setting.
      default:
        break;
    }
  }
  CloseScriptReader(record, &reader);
  return PlaybackShowsDialog(params);
}

void WriteScriptSettings(InstanceState* state) {
  // A cancelled dialog leaves userCanceledErr here, so its settings are not recorded.
  if (*state->resultCell != noErr) return;
  const FilterRecord* record = state->hostRecord;
  PIDescriptorParameters* params = record->descriptorParameters;
  if (!DescriptorProcsAvailable(params)) return;

  const WriteDescriptorProcs* procs = params->writeDescriptorProcs;
  PIWriteDescriptor writer = procs->openWriteDescriptorProc();
  if (writer == nullptr) return;
  procs->putEnumeratedProc(writer, kKeyConversion, kConversionType,
                           state->logToLinear ? kToLinear : kToLog);
  procs->putIntegerProc(writer, kKeyBlackPoint, state->blackPoint);
  procs->putIntegerProc(writer, kKeyWhitePoint, state->whitePoint);
  // putFloatProc takes the address of a double, so the float is widened into a local first.
  double gamma = state->gamma;
  procs->putFloatProc(writer, kKeyGamma, &gamma);
  CloseScriptWriter(record, &writer);
}
