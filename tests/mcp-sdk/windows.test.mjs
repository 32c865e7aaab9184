// The Windows build's `ondrix mcp`, started under Wine as `wine ondrix.exe mcp` by the official
// MCP TypeScript SDK client, against the Linux sandbox: the handshake and two tool calls, one
// reading and one changing the account, with the key that scripts/test-windows saved in
// %AppData% before.
//
//   ONDRIX_EXE=build-windows/ondrix.exe ONDRIX_SANDBOX=build/ondrix-sandbox WINEPREFIX=... \
//     node --test tests/mcp-sdk/windows.test.mjs
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { api, startSandbox } from './sandbox.mjs';

const key = 'sbx_wine_0123456789abcdef';
let sandbox;
let baseURL;
let client;

before(async () => {
  assert.ok(process.env.ONDRIX_EXE && process.env.ONDRIX_SANDBOX && process.env.WINEPREFIX,
    'set ONDRIX_EXE, ONDRIX_SANDBOX and WINEPREFIX');
  ({ process: sandbox, baseURL } = await startSandbox(process.env.ONDRIX_SANDBOX, key));
  const transport = new StdioClientTransport({
    command: 'wine',
    args: [process.env.ONDRIX_EXE, 'mcp'],
    env: {
      PATH: process.env.PATH,
      HOME: process.env.HOME,
      WINEPREFIX: process.env.WINEPREFIX,
      WINEDEBUG: '-all',
      ODX_API_URL: baseURL,
    },
    stderr: 'inherit',
  });
  client = new Client({ name: 'ondrix-wine-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  sandbox?.kill();
});

test('the handshake names the server', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'ondrix', version: '1.2.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
});

test('two tool calls: the overview, and an alias created', async () => {
  const overview = await client.callTool({ name: 'overview', arguments: {} });
  assert.equal(overview.isError, false, overview.content[0].text);
  const domains = JSON.parse(overview.content[0].text);
  assert.ok(JSON.stringify(domains).includes('example.com'));

  const created = await client.callTool({
    name: 'addresses_new',
    arguments: { address: 'wine-mcp@example.com', destinations: ['ana@mail.example'] },
  });
  assert.equal(created.isError, false, created.content[0].text);
  const page = await api(baseURL, key, 'GET', '/domains/example.com/aliases?query=wine-mcp');
  assert.deepEqual(page.data.map((each) => each.alias), ['wine-mcp']);
});
