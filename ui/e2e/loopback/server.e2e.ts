import { request as httpRequest } from 'node:http';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { type LoopbackServer, type SandboxMachine, sandboxMachine, startLoopbackServer, TOKEN_HEADER } from '../support/loopback';

// What the loopback server lets through, seen from a client on this machine:
// only requests with the launch's token, addressed to 127.0.0.1, and bridge
// messages that carry the token too, answered as the window host answers them.

let machine: SandboxMachine;
let server: LoopbackServer;

beforeAll(async () => {
  machine = sandboxMachine();
  server = await startLoopbackServer(machine);
});

afterAll(async () => {
  await server?.stop();
  machine?.remove();
});

/** A raw request, so that the Host header is the test's own. */
function rawStatus(path: string, headers: Record<string, string>): Promise<number> {
  const { hostname, port } = new URL(server.baseUrl);
  return new Promise((resolve, reject) => {
    const sent = httpRequest({ hostname, port, path, headers }, (response) => {
      response.resume();
      resolve(response.statusCode ?? 0);
    });
    sent.on('error', reject);
    sent.end();
  });
}

describe('the loopback server', () => {
  it.each(['/index.html', '/bridge/script.js', '/bridge/events', '/bridge/opened-urls'])('refuses %s without the token, with a wrong one, and under another host name', async (path) => {
    const host = new URL(server.baseUrl).host;
    expect(await rawStatus(path, { host })).toBe(403);
    // One character off; a token that ends in 0 already gets a 1 (else the "wrong" one would be the right one).
    const wrong = `${server.token.slice(0, -1)}${server.token.endsWith('0') ? '1' : '0'}`;
    expect(await rawStatus(path, { host, [TOKEN_HEADER]: wrong })).toBe(403);
    expect(await rawStatus(path, { host: `localhost:${new URL(server.baseUrl).port}`, [TOKEN_HEADER]: server.token })).toBe(403);
  });

  it('refuses a bridge call whose message lacks the token, as the window host does', async () => {
    expect(await server.invoke('plugin:app|version', {}, 'not-the-token')).toEqual({ ok: false, error: 'bridge call refused: the call carries no valid token' });
  });

  it('answers the host\'s own calls and hands the others to the dispatcher', async () => {
    expect(await server.invoke('plugin:app|version')).toEqual({ ok: true, value: '1.0.0' });
    expect(await server.invoke('no_such_command')).toEqual({ ok: false, error: 'Command no_such_command not found' });
    expect(await server.invoke('start_install')).toEqual({
      ok: false,
      error: 'invalid args `request` for command `start_install`: command start_install missing required key request',
    });
    expect(await server.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })).toEqual({ ok: false, error: 'the link opener may not open file:///etc/passwd' });
    expect(await server.invoke('plugin:opener|open_url', { url: 'https://example.org/docs' })).toEqual({ ok: true, value: null });
    expect(await (await server.request('/bridge/opened-urls')).json()).toEqual(['https://example.org/docs']);
  });

  it('serves the front end with the window host\'s headers and a real 404', async () => {
    const page = await server.request('/');
    expect(page.status).toBe(200);
    expect(page.headers.get('content-type')).toContain('text/html');
    expect(page.headers.get('content-security-policy')).toContain("default-src 'self'");
    expect((await server.request('/assets/missing.js')).status).toBe(404);
    const script = await (await server.request('/bridge/script.js')).text();
    expect(script).toContain("window.location.protocol !== 'http:'");
    expect(script).toContain(server.token);
  });
});
