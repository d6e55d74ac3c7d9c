// Field exchange: recording the bindings a recordset class makes.

#include "db/fieldexchange.h"
#include "recordset_bindings.h"

namespace {

// Appends to the parameter or column list according to the exchange's current field type, so
// bindings stand in the order of the RFX calls.
void AddBinding(CFieldExchange *pFX, FieldBinding::Kind kind, const char *name, void *member,
                int maxLength, int columnType, short scale) {
    RecordsetBindings &list = pFX->Bindings();
    auto &target = pFX->GetFieldType() == CFieldExchange::param ? list.params : list.columns;
    FieldBinding binding;
    binding.kind = kind;
    binding.name = name ? name : "";
    // Only the address is kept, so the member must stay in place for as long as the binding is
    // used.
    binding.member = member;
    binding.maxLength = maxLength > 0 ? maxLength : 0;
    binding.columnType = static_cast<SQLSMALLINT>(columnType);
    binding.scale = static_cast<SQLSMALLINT>(scale);
    target.push_back(std::move(binding));
}

} // namespace

// No data moves here: the call only records where the value lives, with no length limit or scale.
void RFX_Long(CFieldExchange *pFX, const char *name, std::int32_t &value) {
    AddBinding(pFX, FieldBinding::longValue, name, &value, 0, SQL_INTEGER, 0);
}

void RFX_Text(CFieldExchange *pFX, const char *name, CString &value, int maxLength, int columnType,
              short scale) {
    AddBinding(pFX, FieldBinding::textValue, name, &value, maxLength, columnType, scale);
}
