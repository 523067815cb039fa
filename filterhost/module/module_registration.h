// Everything a host reads and decodes from one module file before its first
// call: the property list, and the terminology its 'hstm' names.
#pragma once

#include <string>

#include "module_file.h"
#include "plugin_properties.h"
#include "terminology.h"

struct ModuleRegistration {
  const ModuleResource* propertyListResource = nullptr;
  bool propertiesParsed = false;
  PluginProperties properties;
  std::string propertyListError;

  const ModuleResource* terminologyResource = nullptr;  // the one 'hstm' names
  bool terminologyParsed = false;
  Terminology terminology;
  std::string terminologyError;
};

// The file must outlive the answer, which points into it.
ModuleRegistration ReadRegistration(const ModuleFile& file);
