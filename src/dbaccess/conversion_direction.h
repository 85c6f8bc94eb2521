#pragma once

// Application-wide state read by the MySQL client objects.

#include <cstdint>

namespace quillory {

// Which way the running conversion goes: 1 = Access to MySQL, where every
// MYSQL_CONNECTION::Execute hands back the connection's one shared recordset;
// 0 = MySQL to Access, where every Execute hands back a recordset of its own.
inline int16_t ConversionDirection = 0;

}  // namespace quillory
