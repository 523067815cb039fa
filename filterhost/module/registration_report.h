// The text `filterhost info` prints: the module file, its property list and
// terminology decoded, and the agreement or every disagreement.
#pragma once

#include <string>
#include <vector>

#include "module_registration.h"

std::string DescribeRegistration(const ModuleFile& file, const ModuleRegistration& registration,
                                 const std::vector<std::string>& disagreements);
