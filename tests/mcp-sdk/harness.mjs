// What the tests of `ondrix mcp` through the official MCP client share: a sandbox of their own,
// requests of the sandbox's own to set things up or to see what a tool did, and an ondrix
// server started with flags for a client.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ElicitRequestSchema } from '@modelcontextprotocol/sdk/types.js';

export const ondrix = process.env.ONDRIX;
const sandboxProgram = process.env.ONDRIX_SANDBOX;
export const key = 'sbx_sdk_0123456789abcdef';

export class Sandbox {
  // Starts a sandbox with the flags given and reads its address from the banner, its first line.
  static async start(flags = []) {
    assert.ok(ondrix && sandboxProgram, 'set ONDRIX and ONDRIX_SANDBOX to the built programs');
    const sandbox = new Sandbox();
    sandbox.process = spawn(sandboxProgram, ['--listen', '127.0.0.1:0', '--key', key, ...flags], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const lines = createInterface({ input: sandbox.process.stdout });
    for await (const line of lines) {
      const found = line.match(/(http:\/\/127\.0\.0\.1:\d+\/v1)/);
      assert.ok(found, `sandbox banner: ${line}`);
      sandbox.baseURL = found[1];
      break;
    }
    sandbox.config = mkdtempSync(join(tmpdir(), 'ondrix-sdk-'));
    return sandbox;
  }

  stop() {
    this.process?.kill();
    if (this.config) rmSync(this.config, { recursive: true, force: true });
  }

  // The environment of an ondrix server that works this sandbox.
  serverEnv() {
    return {
      PATH: process.env.PATH,
      HOME: this.config,
      XDG_CONFIG_HOME: this.config,
      ODX_API_URL: this.baseURL,
      ODX_API_KEY: key,
      TZ: 'UTC',
    };
  }

  // A request of the sandbox's own; the answer's JSON.
  async api(method, path, body) {
    const response = await fetch(this.baseURL + path, {
      method,
      headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    assert.ok(response.ok, `${method} ${path}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  // The alias of the domain with that name, or undefined.
  async alias(domain, name) {
    const query = encodeURIComponent(name);
    const page = await this.api('GET', `/domains/${domain}/aliases?query=${query}`);
    return page.data.find((each) => each.alias === name);
  }

  // The domain's log entries whose addresses or subject hold the text.
  async logs(domain, text) {
    const query = encodeURIComponent(text);
    const page = await this.api('GET', `/domains/${domain}/logs?limit=250&query=${query}`);
    return page.data;
  }

  // A client connected to `ondrix mcp` with the flags, working this sandbox, with env added to
  // the server's environment. With onElicit, the client declares elicitation and answers each
  // question with what onElicit returns.
  async connect({ flags = [], onElicit, env = {} } = {}) {
    const transport = new StdioClientTransport({
      command: ondrix,
      args: ['mcp', ...flags],
      env: { ...this.serverEnv(), ...env },
      stderr: 'inherit',
    });
    const client = new Client(
      { name: 'ondrix-sdk-test', version: '1.0.0' },
      onElicit ? { capabilities: { elicitation: {} } } : {},
    );
    if (onElicit) client.setRequestHandler(ElicitRequestSchema, onElicit);
    await client.connect(transport);
    return client;
  }
}

// A tool's result: its one text item parsed as JSON, after checking that it is no error.
export async function call(client, name, args, options) {
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
  return JSON.parse(result.content[0].text);
}

// A tool's error result: its text.
export async function callFailing(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, `${name} succeeded: ${result.content[0].text}`);
  return result.content[0].text;
}
