/*
 * Goes from a module file to its decoded property list and on to the terminology that list points
 * at, stopping at the first step that fails. The null pointers and parsed flags tell callers how
 * far it came.
 */
#include "module_registration.h"

#include <vector>

ModuleRegistration ReadRegistration(const ModuleFile& file) {
  ModuleRegistration reg;
  reg.propertyListResource = FindModuleResource(file, "PIPL");
  if (reg.propertyListResource == nullptr) return reg;
  const std::vector<uint8_t>& pipl = reg.propertyListResource->bytes;
  reg.propertiesParsed =
      ParsePluginProperties(pipl.data(), pipl.size(), &reg.properties, &reg.propertyListError);
  // The terminology's ID is known only from 'hstm', so without one no lookup is made.
  if (!reg.propertiesParsed || !reg.properties.terminology) return reg;
  reg.terminologyResource =
      FindModuleResource(file, "AETE", reg.properties.terminology->terminologyId);
  if (reg.terminologyResource == nullptr) return reg;
  const std::vector<uint8_t>& aete = reg.terminologyResource->bytes;
  reg.terminologyParsed =
      ParseTerminology(aete.data(), aete.size(), &reg.terminology, &reg.terminologyError);
  return reg;
}
