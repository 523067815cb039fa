#include "convert/tile_pass.h"

#include "host/host_access.h"

// First cut: the tile loop arrives with the conversion engine. Until then the
// pass asks for no area, so a host's Continue finds nothing to deliver.
void RunStartPass(InstanceState*) { WriteOutRect(VRect{0, 0, 0, 0}); }
