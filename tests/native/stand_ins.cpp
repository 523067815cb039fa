#include "stand_ins.h"

#include <cstdlib>
#include <cstring>

#include "entry/about_box.h"
#include "entry/instance_state.h"

StandInLog StandIns;

void ShowAboutBox(const AboutRecord* about) {
  StandIns.aboutBoxes++;
  StandIns.lastAbout = about;
}

void* AllocateStateMemory(size_t size) {
  StandIns.stateAllocations++;
  if (StandIns.failNextAllocations > 0) {
    StandIns.failNextAllocations--;
    return nullptr;
  }
  // Fields are not cleared on creation; garbage here proves the initialiser
  // sets every setting.
  void* block = std::malloc(size);
  if (block != nullptr) std::memset(block, 0x5C, size);
  return block;
}
