// The Windows build's `ondrix mcp`, started under Wine as `wine ondrix.exe mcp` by the official
// MCP TypeScript SDK client, against the Linux sandbox: the handshake and two tool calls, one
// reading and one changing the account.
//
//   ONDRIX=build-windows/ondrix.exe ONDRIX_SANDBOX=build/ondrix-sandbox WINEPREFIX=... \
//     node --test tests/mcp-sdk/windows.test.mjs
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { Sandbox, call, key, ondrix } from './harness.mjs';

let sandbox;
let client;

before(async () => {
  assert.ok(process.env.WINEPREFIX, 'set WINEPREFIX to the Wine prefix of the Windows build');
  sandbox = await Sandbox.start();
  const transport = new StdioClientTransport({
    command: 'wine',
    args: [ondrix, 'mcp'],
    env: {
      PATH: process.env.PATH,
      HOME: process.env.HOME,
      WINEPREFIX: process.env.WINEPREFIX,
      WINEDEBUG: '-all',
      ODX_API_URL: sandbox.baseURL,
      ODX_API_KEY: key,
    },
    stderr: 'inherit',
  });
  client = new Client({ name: 'ondrix-wine-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  sandbox?.stop();
});

test('the handshake names the server', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'ondrix', version: '1.2.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
});

test('two tool calls: the overview, and an alias created', async () => {
  const overview = await call(client, 'overview', {});
  assert.ok(JSON.stringify(overview).includes('example.com'));
  await call(client, 'addresses_new', {
    address: 'wine-mcp@example.com',
    destinations: ['ana@mail.example'],
  });
  const created = await sandbox.alias('example.com', 'wine-mcp');
  assert.deepEqual(created.destinations.map((each) => each.type), ['email']);
  assert.ok(JSON.stringify(created.destinations).includes('ana@mail.example'));
});
