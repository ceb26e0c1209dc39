// The definition blocks that travel between the remote client and the
// server: 768-byte field and index definitions, and the parameter block of
// a statement's "?" values with the events of the run its client hears.
// Both sides encode and decode them here, so the layout is written once.
//
//   TFieldWriter w;
//   WriteParamBlock(w, descs, data);            // client
//   TParamBlock params = ReadParamBlock(r);     // server: checked, 11308 otherwise
//   statement.Execute({params.Descs, params.Data}, ...);
//
// Everything read is checked before use: counts within their arrays, data
// types that exist, value sizes that are the type's own, lengths within the
// message. A definition from the wire keeps only what a client may say
// about a stored field (no expression slot, no result-column marks), so no
// number from the wire ever names an object of the server's process.
// Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/wire/WireFields.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

// The most field definitions, and parameters, one block holds.
inline constexpr std::int32_t MaxWireFields = 1023;

void WriteFieldDefinition(TFieldWriter& w, const TFieldDefinition& field);
// A field definition of exactly 768 bytes with a data type that exists;
// its result-column members are cleared.
TFieldDefinition ReadFieldDefinition(TFieldReader& r);
// The same for a field of a table the server describes to its client: a
// result table's hidden columns (those an ordering or a condition needs and
// the SELECT does not show) stay hidden.
TFieldDefinition ReadDescribedFieldDefinition(TFieldReader& r);
void WriteIndexDefinition(TFieldWriter& w, const TIndexDefinition& index);
// A count (16-bit) and the definitions; a reader refuses more than
// MaxWireFields (11308) before it reads any.
void WriteFieldDefinitions(TFieldWriter& w, std::span<const TFieldDefinition> fields);
std::vector<TFieldDefinition> ReadFieldDefinitions(TFieldReader& r);
// An index definition of exactly 768 bytes whose key field count is within
// its array.
TIndexDefinition ReadIndexDefinition(TFieldReader& r);

// A statement's parameter values in the form TQueryStatement::Execute
// takes them: Descs[i].Offset is where parameter i stands in Data, a
// presence byte and the value (PhysicalSize bytes; a BLOB a 32-bit length
// and that many bytes).
struct TParamBlock {
  std::vector<TFieldDefinition> Descs{};
  std::vector<std::uint8_t> Data{};
};

// count (16-bit), the definitions, then each value: a field of presence
// byte and value, or for a BLOB a 9-byte field (presence, length, an unused
// slot) and a field of the BLOB's bytes.
void WriteParamBlock(TFieldWriter& w, std::span<const TFieldDefinition> descs, std::span<const std::uint8_t> data);
TParamBlock ReadParamBlock(TFieldReader& r);

// The events of a statement's run that its client hears, sent after the
// run's parameter block: the server relays only these.
struct TStatementEventsWanted {
  // The progress of whatever kind the statement reports.
  bool Progress = false;
  // The question an ALTER TABLE or CREATE INDEX asks before it loses data.
  bool DataLost = false;
  // The lines a verify, repair or upgrade writes to its log.
  bool Log = false;
  BRISEL_WIRE_FIELDS(Progress, DataLost, Log)
};

// The blocks as fields of a message's list (WireFields.h).
inline void WireWrite(TFieldWriter& w, const TParamBlock& block) { WriteParamBlock(w, block.Descs, block.Data); }
inline void WireRead(TFieldReader& r, TParamBlock& block) { block = ReadParamBlock(r); }
inline void WireWrite(TFieldWriter& w, const TIndexDefinition& index) { WriteIndexDefinition(w, index); }
inline void WireRead(TFieldReader& r, TIndexDefinition& index) { index = ReadIndexDefinition(r); }
inline void WireWrite(TFieldWriter& w, const std::vector<TFieldDefinition>& fields) {
  WriteFieldDefinitions(w, fields);
}
inline void WireRead(TFieldReader& r, std::vector<TFieldDefinition>& fields) { fields = ReadFieldDefinitions(r); }

}  // namespace brisel
