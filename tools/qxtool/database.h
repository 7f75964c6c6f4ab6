// The model database as qxtool asks it: the print library's query helpers under qxtool's names.
#pragma once

#include "qxcore/printdb.h"

namespace qxtool {

using qxprint::db::Answer;
using qxprint::db::Ask;
using qxprint::db::Database;
using qxprint::db::DatabaseFromName;
using qxprint::db::DatabaseName;
using qxprint::db::IsCommandItem;
using qxprint::db::IsListItem;
using qxprint::db::JobSettingsFields;
using qxprint::db::ListEntry;
using qxprint::db::QueryOptions;
using qxprint::db::ReadList;
using qxprint::db::ReadNumbers;
using qxprint::db::ReturnCodeName;

}  // namespace qxtool
