// Drives the language server with the reference LSP client library over
// standard input and output: handshake, opening a document and receiving its
// diagnostics, an unsupported request, shutdown and exit.
//
// node lsp_client.js <npm-prefix> <document> <expected-code> <server> [args...]
'use strict';
const cp = require('child_process');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

const [prefix, document, expectedCode, server, ...serverArgs] = process.argv.slice(2);
const SKIP = 77;

const unreachable = path.join(prefix, 'registry-unreachable');
if (fs.existsSync(unreachable)) {
  console.log('SKIP: the npm registry is unreachable, so the LSP client package is not installed');
  console.log(fs.readFileSync(unreachable, 'utf8'));
  process.exit(SKIP);
}
const lsp = require(path.join(prefix, 'node_modules', 'vscode-languageserver-protocol', 'node'));

function fail(message) {
  console.error('FAIL: ' + message);
  process.exit(1);
}

function within(ms, promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('no answer in time: ' + what)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function main() {
  const child = cp.spawn(server, serverArgs, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));

  const connection = lsp.createProtocolConnection(
    new lsp.StreamMessageReader(child.stdout), new lsp.StreamMessageWriter(child.stdin));
  const published = [];
  let wake = null;
  connection.onNotification(lsp.PublishDiagnosticsNotification.type, (params) => {
    published.push(params);
    if (wake) wake();
  });
  const nextPublication = () => new Promise((resolve) => {
    if (published.length) return resolve(published.shift());
    wake = () => { wake = null; resolve(published.shift()); };
  });
  connection.listen();

  const init = await within(20000, connection.sendRequest(lsp.InitializeRequest.type, {
    processId: process.pid,
    rootUri: null,
    capabilities: { general: { positionEncodings: ['utf-16'] } },
  }), 'initialize');
  if (init.serverInfo?.name !== 'vesk') fail('unexpected serverInfo ' + JSON.stringify(init.serverInfo));
  if (init.capabilities.positionEncoding !== 'utf-16') fail('encoding ' + init.capabilities.positionEncoding);
  if (init.capabilities.textDocumentSync?.change !== lsp.TextDocumentSyncKind.Full) fail('not full sync');
  await connection.sendNotification(lsp.InitializedNotification.type, {});

  const uri = pathToFileURL(document).href;
  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type, {
    textDocument: { uri, languageId: 'python', version: 7, text: fs.readFileSync(document, 'utf8') },
  });
  const diagnostics = await within(20000, nextPublication(), 'publishDiagnostics');
  if (diagnostics.uri !== uri) fail('diagnostics for ' + diagnostics.uri);
  if (diagnostics.version !== 7) fail('version ' + diagnostics.version);
  const codes = diagnostics.diagnostics.map((d) => d.code);
  if (!codes.includes(expectedCode)) fail('expected ' + expectedCode + ' among ' + JSON.stringify(codes));
  for (const d of diagnostics.diagnostics) {
    if (d.source !== 'vesk' || !d.range || d.range.start.line !== d.range.end.line) fail('bad diagnostic ' + JSON.stringify(d));
  }

  try {
    await within(20000, connection.sendRequest(lsp.HoverRequest.type, {
      textDocument: { uri }, position: { line: 0, character: 0 },
    }), 'hover');
    fail('hover was answered');
  } catch (error) {
    if (!(error instanceof lsp.ResponseError) || error.code !== -32601) fail('hover: ' + error);
  }

  await within(20000, connection.sendRequest(lsp.ShutdownRequest.type), 'shutdown');
  await connection.sendNotification(lsp.ExitNotification.type);
  const code = await within(20000, exited, 'exit');
  connection.dispose();
  if (code !== 0) fail('exit code ' + code + ', stderr: ' + stderr);
  if (stderr !== '') fail('stderr: ' + stderr);
  console.log('PASS: ' + diagnostics.diagnostics.length + ' diagnostic(s) for ' + path.basename(document));
}

main().catch((error) => fail(error.stack || String(error)));
