// `ondrix mcp` in both eras of the protocol, driven by the official clients that speak them:
// the v2 client pinned to 2026-07-28, in auto mode (which probes with server/discover) and in
// legacy mode; the Inspector's command line in its three eras; and the AI SDK's MCP clients.
// Each lists the tools, reads, changes, and, with --confirm, the user says yes or no through the
// reply's input request where the era has no requests of the server's own. The sandbox shows
// what was done.
//
//   ONDRIX=build/ondrix ONDRIX_SANDBOX=build/ondrix-sandbox \
//     node --test tests/mcp-sdk/ondrix_mcp_eras.test.mjs
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { createMCPClient } from '@ai-sdk/mcp';
import { Experimental_StdioMCPTransport } from '@ai-sdk/mcp/mcp-stdio';
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { experimental_createMCPClient as createLegacyAIClient } from 'ai';
import { Experimental_StdioMCPTransport as LegacyAIStdioTransport } from 'ai/mcp-stdio';

import { Sandbox, ondrix } from './harness.mjs';

const require = createRequire(import.meta.url);
const inspectorCli = join(
  require.resolve('@modelcontextprotocol/inspector/package.json'),
  '..',
  'clients/launcher/build/index.js',
);

const tools = [
  'overview', 'dns', 'addresses_show', 'addresses_new', 'addresses_edit', 'addresses_pause',
  'addresses_resume', 'addresses_destroy', 'activity', 'send', 'scheduled_show',
  'scheduled_cancel',
];

let sandbox;

before(async () => {
  sandbox = await Sandbox.start();
});

after(() => sandbox?.stop());

// A v2 client of a server started with the flags, negotiating as mode says; with onElicit it
// declares form elicitation and answers each question with what onElicit returns.
async function connectV2(mode, { flags = [], onElicit } = {}) {
  const client = new Client(
    { name: 'ondrix-v2-test', version: '1.0.0' },
    {
      versionNegotiation: { mode },
      ...(onElicit ? { capabilities: { elicitation: { form: {} } } } : {}),
    },
  );
  if (onElicit) client.setRequestHandler('elicitation/create', onElicit);
  const transport = new StdioClientTransport({
    command: ondrix,
    args: ['mcp', ...flags],
    env: sandbox.serverEnv(),
    stderr: 'inherit',
  });
  await client.connect(transport);
  return client;
}

async function withV2(mode, options, work) {
  const client = await connectV2(mode, options);
  try {
    return await work(client);
  } finally {
    await client.close();
  }
}

// A tool's one text, and whether it reports an error.
async function callText(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1);
  return { text: result.content[0].text, isError: result.isError === true };
}

async function newAlias(client, name) {
  const created = await callText(client, 'addresses_new', {
    address: `${name}@example.com`,
    destinations: ['you@example.net'],
  });
  assert.equal(created.isError, false, created.text);
  assert.ok(await sandbox.alias('example.com', name));
}

for (const [mode, version] of [
  [{ pin: '2026-07-28' }, '2026-07-28'],
  ['auto', '2026-07-28'],
  ['legacy', '2025-11-25'],
]) {
  const name = typeof mode === 'string' ? mode : 'pin';
  test(`the v2 client (${name}) negotiates ${version}, lists, reads and changes`, () =>
    withV2(mode, {}, async (client) => {
      assert.equal(client.getNegotiatedProtocolVersion(), version);
      assert.deepEqual(client.getServerVersion(), { name: 'ondrix', version: '1.2.0' });
      assert.match(client.getInstructions(), /^These tools run the user's Ondrix account/);
      const listed = await client.listTools();
      assert.deepEqual(listed.tools.map((tool) => tool.name), tools);
      const domains = JSON.parse((await callText(client, 'overview', {})).text);
      assert.ok(domains.some((domain) => domain.domain === 'example.com'));
      await newAlias(client, `v2-${name}`);
    }));

  test(`with --confirm the v2 client (${name}) acts on the user's yes alone`, async () => {
    const log = join(sandbox.config, `audit-${name}.log`);
    const asked = [];
    const answers = ['decline', 'accept'];
    await withV2(
      mode,
      {
        flags: ['--confirm', '--audit-log', log],
        onElicit: async (request) => {
          asked.push(request.params.message);
          return { action: answers.shift(), content: {} };
        },
      },
      async (client) => {
        await newAlias(client, `confirm-${name}`);
        const address = `confirm-${name}@example.com`;
        const declined = await callText(client, 'addresses_destroy', { address });
        assert.deepEqual(declined, {
          text: 'The user declined, so nothing was done.',
          isError: true,
        });
        assert.ok(await sandbox.alias('example.com', `confirm-${name}`));
        const confirmed = await callText(client, 'addresses_destroy', { address });
        assert.equal(confirmed.isError, false, confirmed.text);
        assert.equal(await sandbox.alias('example.com', `confirm-${name}`), undefined);
        const question = `Delete the alias ${address}? Its email stops forwarding at once.`;
        assert.deepEqual(asked, [question, question]);
      },
    );
    // One line a decision, whichever era carried the question.
    const decisions = readFileSync(log, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    assert.deepEqual(
      decisions.map((record) => `${record.tool} ${record.decision}`),
      ['addresses_new allowed', 'addresses_destroy declined', 'addresses_destroy confirmed'],
    );
  });
}

// The Inspector's command line: one request a run, its result as JSON on standard output.
async function inspector(era, method, extra = []) {
  const env = sandbox.serverEnv();
  const args = [inspectorCli, '--cli', ondrix, 'mcp', '--method', method, '--protocol-era', era,
    '--format', 'json', ...extra];
  for (const [name, value] of Object.entries(env)) args.push('-e', `${name}=${value}`);
  const { stdout } = await promisify(execFile)(process.execPath, args, {
    env: { ...process.env, HOME: sandbox.config },
    timeout: 60000,
  });
  return JSON.parse(stdout).result;
}

for (const [era, version] of [['legacy', '2025-11-25'], ['auto', '2026-07-28'], ['modern', '2026-07-28']]) {
  test(`the Inspector's command line in its ${era} era negotiates ${version}, lists and calls`, async () => {
    // Each run starts a server of its own, so the three run side by side.
    const [opened, listed, shown] = await Promise.all([
      inspector(era, 'initialize'),
      inspector(era, 'tools/list'),
      inspector(era, 'tools/call', [
        '--tool-name', 'addresses_show', '--tool-arg', 'domain=example.com',
      ]),
    ]);
    assert.equal(opened.protocolVersion, version);
    assert.deepEqual(opened.serverInfo, { name: 'ondrix', version: '1.2.0' });
    assert.deepEqual(listed.tools.map((tool) => tool.name), tools);
    assert.equal(shown.isError, false);
    assert.ok(JSON.parse(shown.content[0].text).length > 0);
  });
}

test("the AI SDK's MCP client probes and stays in 2026-07-28, or opens a session when told", async () => {
  for (const [discovery, version] of [[true, '2026-07-28'], [false, '2025-11-25']]) {
    const client = await createMCPClient({
      transport: new Experimental_StdioMCPTransport({
        command: ondrix,
        args: ['mcp'],
        env: sandbox.serverEnv(),
      }),
      protocolVersionDiscovery: discovery,
    });
    try {
      assert.equal(client.initializeResult.protocolVersion, version);
      assert.deepEqual(Object.keys(await client.tools()), tools);
      const result = await client.callTool({ name: 'overview', arguments: {} });
      assert.equal(result.isError, false);
      assert.ok(JSON.parse(result.content[0].text).length > 0);
    } finally {
      await client.close();
    }
  }
});

test("the AI SDK's first MCP client, in the package ai, opens a session of 2024-11-05", async () => {
  let version;
  const transport = new LegacyAIStdioTransport({
    command: ondrix,
    args: ['mcp'],
    env: sandbox.serverEnv(),
  });
  // The version it settled on shows only in the handshake's answer.
  const started = transport.start.bind(transport);
  transport.start = async () => {
    await started();
    const receive = transport.onmessage;
    transport.onmessage = (message) => {
      if (message.id === 0 && message.result) version = message.result.protocolVersion;
      receive(message);
    };
  };
  const client = await createLegacyAIClient({ transport });
  try {
    assert.equal(version, '2024-11-05');
    assert.deepEqual(Object.keys(await client.tools()), tools);
  } finally {
    await client.close();
  }
});
