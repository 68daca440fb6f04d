import { describe, expect, it } from 'vitest';

import { calls, FIXTURES_DIR, launchOnLoopback, sandboxMachine, startLoopbackServer } from '../support/loopback';
import { addLocalInstanceThroughWizard, instanceCard, mainRoadGateway, RUNNING_STATUS, STOPPED_STATUS } from '../support/mainRoad';

// Benchmark (tools/bench/dashboard_load/run.sh), not a test: the dashboard's
// first full load of a local instance, in Chromium against the real native
// side (the loopback server) with the fake gateway tool running, against the
// sum of the same commands run one after another. Both are timed by the
// server (from a call's arrival to its answer), so the ratio shows what
// running them side by side gains or loses, not the browser's share.

const ROUNDS = Number(process.env.QA_BENCH_ROUNDS ?? 3);
/** No call in flight and none new for this long: the load is over. */
const QUIET_MS = 2_000;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

describe('dashboard first load', () => {
  it('against its commands one after another', async () => {
    const machine = sandboxMachine({ without: ['quorvane'], extraPath: [`${FIXTURES_DIR}/install-bin`] });
    machine.scenario('quorvane', mainRoadGateway(STOPPED_STATUS));
    const server = await startLoopbackServer(machine);
    const browser = await launchOnLoopback(server);
    try {
      const { page } = browser;
      await page.goto(`${server.baseUrl}/index.html`);
      await addLocalInstanceThroughWizard(page, 'Bench Workstation');
      machine.scenario('quorvane', mainRoadGateway(RUNNING_STATUS));

      const quiet = async (from: number) => {
        let last = -1;
        let still = Date.now();
        for (;;) {
          const count = server.callLog().length;
          if (count !== last) {
            last = count;
            still = Date.now();
          }
          const inFlight = await page.evaluate(() => performance.getEntriesByType('resource').filter((entry) => (entry as PerformanceResourceTiming).responseEnd === 0).length);
          if (count > from && inFlight === 0 && Date.now() - still >= QUIET_MS) return;
          await new Promise((done) => setTimeout(done, 100));
        }
      };

      const loads: { spanMs: number; refreshMs: number; busyMs: number; sumMs: number; commands: string[]; timeline: string[] }[] = [];
      for (let round = 0; round < ROUNDS; round += 1) {
        await page.reload();
        const listed = instanceCard(page, 'Bench Workstation');
        await listed.getByRole('button', { name: 'Connect' }).waitFor({ timeout: 30_000 });
        await quiet(0);
        const before = server.callLog().length;
        await listed.getByRole('button', { name: 'Connect' }).click();
        await page.getByRole('heading', { name: 'Dashboard Overview' }).waitFor();
        await quiet(before);
        const load = calls(server.callLog().slice(before));
        expect(load.length).toBeGreaterThan(0);
        const lastAnswer = Math.max(...load.map((call) => call.endedUs));
        const spanMs = (lastAnswer - Math.min(...load.map((call) => call.startedUs))) / 1000;
        // The dashboard waits on purpose before its first refresh, which begins with the service status.
        const refresh = load.find((call) => call.command === 'load_quorvane_dashboard_service_status');
        expect(refresh).toBeDefined();
        const refreshMs = (lastAnswer - refresh!.startedUs) / 1000;
        // Time in which at least one call of the load was in flight (the native side's share of the wait).
        let busyUs = 0;
        let reach = 0;
        for (const call of [...load].sort((a, b) => a.startedUs - b.startedUs)) {
          busyUs += Math.max(0, call.endedUs - Math.max(call.startedUs, reach));
          reach = Math.max(reach, call.endedUs);
        }

        // The same requests, each awaited before the next.
        const mark = server.callLog().length;
        for (const call of load) {
          await server.invoke(call.command, JSON.parse(call.args));
        }
        const sequential = calls(server.callLog().slice(mark));
        const sumMs = sequential.reduce((total, call) => total + (call.endedUs - call.startedUs) / 1000, 0);
        const origin = Math.min(...load.map((call) => call.startedUs));
        const timeline = load.map((call) => `${call.command} ${((call.startedUs - origin) / 1000).toFixed(0)}..${((call.endedUs - origin) / 1000).toFixed(0)} ms`);
        loads.push({ spanMs, refreshMs, busyMs: busyUs / 1000, sumMs, commands: load.map((call) => call.command), timeline });
      }

      const spans = loads.map((load) => load.spanMs);
      const refreshes = loads.map((load) => load.refreshMs);
      const busy = loads.map((load) => load.busyMs);
      const sums = loads.map((load) => load.sumMs);
      const rounds = (values: number[]) => values.map((value) => value.toFixed(0)).join(', ');
      console.log(
        [
          `dashboard first load of a local instance against the fake gateway tool, ${ROUNDS} rounds (medians)`,
          `  commands of one load (${loads[0].commands.length}): ${[...new Set(loads[0].commands)].join(', ')}`,
          `  from opening to the last answer (with the dashboard's scheduled first-refresh wait): ${median(spans).toFixed(1)} ms (rounds: ${rounds(spans)})`,
          `  first full load, service status in to the last answer out: ${median(refreshes).toFixed(1)} ms (rounds: ${rounds(refreshes)})`,
          `  of that, time with a call in flight:                        ${median(busy).toFixed(1)} ms (rounds: ${rounds(busy)})`,
          `  the same calls one after another, summed:                   ${median(sums).toFixed(1)} ms (rounds: ${rounds(sums)})`,
          `  ratio first full load / sum: ${(median(refreshes) / median(sums)).toFixed(2)}   (calls in flight / sum: ${(median(busy) / median(sums)).toFixed(2)})`,
          `  the last load, each call from its arrival to its answer:`,
          ...loads[loads.length - 1].timeline.map((line) => `    ${line}`),
        ].join('\n'),
      );
    } finally {
      await browser.close();
      await server.stop();
      machine.remove();
    }
  });
});
