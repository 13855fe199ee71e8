#pragma once

#include <ATen/record_function.h>

#include <map>
#include <string>

namespace bench_profile
{
struct Entry
{
    double seconds = 0.0;
    long calls = 0;
};

// Where the time went, summed over every thread that ran an observed call.
struct OperationTables
{
    std::map<std::string, Entry> operations; // self time; a scope's glue in parentheses
    std::map<std::string, Entry> stages;     // inclusive time of the code's own scopes
    std::map<std::string, Entry> callers;    // self time by caller and operation
};

OperationTables& tables();
void clearTables();

// Fills tables() from every recorded call of the given scopes.
at::RecordFunctionCallback operationCallback(std::initializer_list<at::RecordScope> scopes);

// One table, largest first, rows under `minShare` of `total` left out; times per `per` unit.
void printTable(const char* title, const std::map<std::string, Entry>& table, int per, double total,
                const char* perUnit, int nameWidth, double minShare);
}
