import { createReadStream, existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from 'vite';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
    distDir: string;
    fakeBridgeScript: string;
  }
}

const UI_DIR = fileURLToPath(new URL('../..', import.meta.url)).replace(/\/$/, '');
const DIST_DIR = join(UI_DIR, 'dist');

const MIME_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

// The native host's asset server declares its policy here; reading it keeps the
// browser tests under the very policy the window applies, so a request that
// the window would block (the skill-hub probe, for one) fails here too.
const HOST_POLICY_SOURCE = join(UI_DIR, '../platform/src/window/asset_server.hpp');

function hostContentSecurityPolicy(): string {
  const source = readFileSync(HOST_POLICY_SOURCE, 'utf8');
  const declaration = /content_security_policy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/.exec(source);
  const literals = declaration === null ? [] : [...declaration[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)];
  const policy = literals.map((literal) => literal[1]).join('');
  if (!policy.includes('default-src')) {
    throw new Error(`no content_security_policy string in ${HOST_POLICY_SOURCE}`);
  }
  return policy;
}

/** Serves dist/ the way the native host does: files by path, its policy, a real 404 for anything else. */
function serveDist(): Promise<Server> {
  const policy = hostContentSecurityPolicy();
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    const file = normalize(join(DIST_DIR, path === '/' ? 'index.html' : decodeURIComponent(path)));
    if (!file.startsWith(DIST_DIR) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404, { 'content-type': 'text/plain', 'content-security-policy': policy }).end('not found');
      return;
    }
    response.writeHead(200, {
      'content-type': MIME_TYPES[extname(file)] ?? 'application/octet-stream',
      'content-security-policy': policy,
    });
    createReadStream(file).pipe(response);
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => done(server));
  });
}

/** The fake bridge as one self-contained script, built in memory and never into dist/. */
async function bundleFakeBridge(): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      write: false,
      minify: false,
      lib: { entry: join(UI_DIR, 'e2e/support/fakeBridgeInit.ts'), formats: ['iife'], name: 'qaFakeBridge' },
    },
  });
  const output = (Array.isArray(result) ? result[0] : result) as { output: { code?: string }[] };
  const code = output.output[0]?.code;
  if (code === undefined) {
    throw new Error('bundling the fake bridge produced no script');
  }
  return code;
}

export default async function setup(project: TestProject) {
  if (!existsSync(join(DIST_DIR, 'index.html'))) {
    throw new Error('ui/dist is missing: run `npm run build` before the browser tests');
  }
  // Each file of e2e/ runs as a ctest of its own, all recording into this
  // folder; ctest empties it once before them (ui.e2e_calls_reset).
  const calls = process.env.QA_CONTRACT_CALLS_DIR;
  if (calls) {
    mkdirSync(calls, { recursive: true });
  }
  const server = await serveDist();
  const { port } = server.address() as AddressInfo;
  project.provide('baseUrl', `http://127.0.0.1:${port}`);
  project.provide('distDir', DIST_DIR);
  project.provide('fakeBridgeScript', await bundleFakeBridge());
  return () => new Promise<void>((done) => server.close(() => done()));
}
