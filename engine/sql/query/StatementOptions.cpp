/*
 * Turns a statement's parsed table options into the attributes for a table it makes.
 */
#include "engine/sql/query/StatementOptions.h"

#include "engine/cursor/definitions/CursorDefinitions.h"

namespace brisel {

TTableAttributes OptionAttributes(const TTableOptions& options) {
  TTableAttributes attributes;
  // The Given flags are not consulted: options never set pass on their defaults, such as locale 0
  // and user version 1.0.
  attributes.Locale = options.LocaleID;
  attributes.UserMajorVersion = options.UserMajorVersion;
  attributes.UserMinorVersion = options.UserMinorVersion;
  attributes.Encrypted = options.Encrypted;
  attributes.Password = options.Password;
  attributes.Description = options.Description;
  return attributes;
}

}  // namespace brisel
