// Shared set-up for the browser tests: a loopback static server over the
// front-end roots and Debian's Chromium driven through playwright-core.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const projectRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));

/** The build settings as the product ships them. */
const productionSettings = JSON.parse(await readFile(join(projectRoot, 'config', 'build-settings.json'), 'utf8'));

/**
 * The page's build settings module with some settings replaced (the account
 * and media origins of a test's own service).
 * @param {Record<string, unknown>} replaced
 */
export function settingsModule(replaced) {
  return Object.entries({ ...productionSettings, ...replaced })
    .map(([name, value]) => `export const ${name} = ${JSON.stringify(value)};\n`)
    .join('');
}

/** The build folder; VELLUMWISE_BUILD_DIR names another one (relative to the project). */
export const buildDir = resolve(projectRoot, process.env.VELLUMWISE_BUILD_DIR || 'build');

/** The front end's two roots, searched in order: authored files, then generated ones. */
export const webRoots = [join(projectRoot, 'web'), join(buildDir, 'web-generated')];

const mediaTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.jpeg': 'image/jpeg',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

async function findFile(urlPath) {
  const relative = normalize(decodeURIComponent(urlPath)).replace(/^([/\\])+/, '');
  for (const root of webRoots) {
    const file = resolve(root, relative || 'index.html');
    if (file !== root && !file.startsWith(root + sep)) return null;
    try {
      if ((await stat(file)).isFile()) return file;
    } catch {
      // Not in this root; try the next one.
    }
  }
  return null;
}

/**
 * Starts a static server on a free loopback port.
 * @returns {Promise<{ origin: string, requests: string[], close: () => Promise<void> }>}
 */
export async function startServer() {
  const requests = [];
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    requests.push(path);
    const file = await findFile(path);
    if (!file) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
      return;
    }
    const body = await readFile(file);
    response.writeHead(200, {
      'content-type': mediaTypes[extname(file)] || 'application/octet-stream',
      'cache-control': 'no-store',
    });
    response.end(body);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

const chromiumFlags = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Launches Debian's Chromium with a fresh profile.
 * @returns {Promise<{ context: import('playwright-core').BrowserContext, close: () => Promise<void> }>}
 */
export async function launchBrowser(contextOptions = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'vellumwise-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: chromiumFlags,
    viewport: { width: 1280, height: 860 },
    ...contextOptions,
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * One server and one browser for a test file; `t.after` closes both.
 * @param {import('node:test').TestContext | { after: Function }} suite
 */
export async function openApp(suite, contextOptions = {}) {
  const server = await startServer();
  const browser = await launchBrowser(contextOptions);
  suite.after(async () => {
    await browser.close();
    await server.close();
  });
  return { server, context: browser.context };
}
