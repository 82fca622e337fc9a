// The MCP server on standard input and output, for driving it from an MCP
// client in tests.
#include "mcp/server.hpp"

int main() { return vesk::mcp::run_mcp_server(); }
