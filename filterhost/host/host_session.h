// One document open in the host, with everything the host hands a filter:
// the FilterRecord and its tables, the data slot and result cell kept across
// calls, and a log of what the plug-in asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "host_descriptors.h"
#include "host_handles.h"
#include "host_image.h"
#include "host_tiles.h"

struct HostOptions {
  bool bigDocument = true;       // offer BigDocumentStruct
  bool platformData = true;      // offer an owner window
  bool basicSuite = true;        // offer the basic suite with module access
  bool handleProcs = true;
  bool advanceState = true;
  int16_t tileHeight = 256;
  int16_t tileWidth = 256;
  DescriptorOptions descriptors;  // scripting; not offered unless asked for
};

struct SuiteLog {
  int32_t acquires = 0;
  int32_t releases = 0;
  std::string lastName;
  int32_t lastVersion = 0;
};

struct HostSession {
  HostOptions options;
  HostImage image;
  VRect filterRect{0, 0, 0, 0};

  FilterRecord record{};
  AboutRecord about{};
  PlatformData platform{};
  BigDocumentStruct big{};
  HandleProcs handleProcs{};

  intptr_t dataSlot = 0;
  int16_t result = 0;
  PluginMainProc entry = nullptr;
  ModuleHandle module = nullptr;  // what the access suite reports for the plug-in
  int32_t pluginRefToken = 0;     // plugInRef points here

  HandleStore handles;
  TileDelivery tiles;
  DescriptorStore descriptors;
  SuiteLog suites;
};

// The session whose procedures answer the plug-in's calls.
void ActivateSession(HostSession* session);

// Builds the records for an image; the session must stay at one address
// while the plug-in runs, since the records point into it. The session holds
// the image from then on: a caller done with its own moves it in.
void OpenSession(HostSession* session, HostImage image, const HostOptions& options);
void CloseSession(HostSession* session);

// The area the filter works on, in the 16-bit record and the big-document
// fields alike; OpenSession sets the whole image.
void SetFilterRect(HostSession* session, VRect rect);

// Hands the plug-in a descriptor to play, as an action does; answers its handle.
Handle HandInDescriptor(HostSession* session, const Descriptor& descriptor);
// Takes the descriptor the plug-in left in `descriptor`, as a recording host
// does: reads it, disposes of it and clears the field. False when none.
bool TakeRecordedDescriptor(HostSession* session, Descriptor* descriptor);

// Calls the entry point once, as the host does, and answers the result.
int16_t CallPlugin(HostSession* session, int16_t selector);
int16_t CallAbout(HostSession* session);

struct PhaseReport {
  int16_t selector;
  int16_t result;
};

// A filter run in the host's order: Parameters when the dialog may be shown,
// Prepare, Start, Continue while an output area is still requested, Finish.
// Stops at the first phase that fails.
std::vector<PhaseReport> RunFilter(HostSession* session, bool withParameters);

const char* SelectorName(int16_t selector);
std::string ResultName(int16_t result);
