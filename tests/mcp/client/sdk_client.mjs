// Talks to the vesk MCP server through the official TypeScript SDK's stdio
// client. Usage: node sdk_client.mjs <server program> [args...] -- <addon folder>
import assert from "node:assert/strict";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const argv = process.argv.slice(2);
const split = argv.indexOf("--");
const [command, ...args] = argv.slice(0, split);
const addon = argv[split + 1];

// The server acts only inside the folder it was started in.
const transport = new StdioClientTransport({ command, args, cwd: path.dirname(addon), stderr: "inherit" });
const client = new Client({ name: "vesk-sdk-test", version: "1.0.0" });
await client.connect(transport);

const info = client.getServerVersion();
assert.equal(info.name, "vesk");
assert.match(client.getInstructions() ?? "", /^vesk checks Odoo addons/);
await client.ping();

const { tools } = await client.listTools();
assert.deepEqual(tools.map((t) => t.name), ["check", "fix", "upgrade_check", "rule"]);
assert.deepEqual(tools[2].inputSchema.required, ["target"]);
assert.equal(tools[1].annotations.idempotentHint, true);

const rule = await client.callTool({ name: "rule", arguments: { rule: "C8101" } });
assert.equal(rule.isError, false, JSON.stringify(rule));
assert.equal(rule.content.length, 1);
assert.equal(rule.content[0].type, "text");
assert.match(rule.content[0].text, /^# manifest-required-author \(C8101\)\n\n/);

const unknown = await client.callTool({ name: "rule", arguments: { rule: "nope" } });
assert.equal(unknown.isError, true);
assert.equal(unknown.content[0].text, "Unknown rule 'nope'. Call `rule` without arguments to list all rules.");

const check = await client.callTool({ name: "check", arguments: { paths: [addon] } });
assert.equal(check.isError, false, JSON.stringify(check));
const text = check.content[0].text;
assert.match(text, /^No violations found \(Odoo \d+\.\d+\)\.$|\n\n\d+ violation\(s\) \(Odoo \d+\.\d+\); \d+ fixable with `fix`, \d+ more with `unsafe: true`\. Use `rule` to read about a code\.$/);
if (process.env.VESK_EXPECT_CODES) {
  for (const code of process.env.VESK_EXPECT_CODES.split(",")) assert.ok(text.includes(` ${code} `), `${code} in:\n${text}`);
}

const dry = await client.callTool({ name: "fix", arguments: { paths: [addon], dry_run: true } });
assert.equal(dry.isError, false, JSON.stringify(dry));
assert.match(dry.content[0].text, /^No changes\.$|^\d+ fix\(es\) would change \d+ file\(s\):\n\n--- a\//);

const missing = await client.callTool({ name: "check", arguments: { paths: [addon + "/no-such-file.py"] } });
assert.equal(missing.isError, true);
assert.equal(missing.content[0].text, `Path not found: ${addon}/no-such-file.py`);

const typed = await client.callTool({ name: "fix", arguments: { paths: [addon], dry_run: "yes" } });
assert.equal(typed.isError, true);
assert.equal(typed.content[0].text, "Invalid argument `dry_run`: expected a boolean");

await assert.rejects(client.callTool({ name: "lint", arguments: {} }), (err) => {
  assert.equal(err.code, -32602);
  assert.match(err.message, /Unknown tool: lint/);
  return true;
});

await client.close();
console.log(`MCP SDK client: ${tools.length} tools listed, rule, check and fix answered`);
