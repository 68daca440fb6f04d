import { describe, expect, it } from 'vitest';

import { createListeners } from './observable';

describe('createListeners', () => {
  it('tells each listener there once, with the news, until it leaves', () => {
    const listeners = createListeners<[string]>();
    const heard: string[] = [];
    const leave = listeners.subscribe((news) => heard.push(`a:${news}`));
    listeners.subscribe((news) => heard.push(`b:${news}`));
    listeners.notify('one');
    leave();
    listeners.notify('two');
    listeners.clear();
    listeners.notify('three');
    expect(heard).toEqual(['a:one', 'b:one', 'b:two']);
  });

  it('tells those there when it is called: a listener that subscribes meanwhile hears the next news, one that leaves still hears this one', () => {
    const listeners = createListeners();
    const heard: string[] = [];
    let leaveLate: () => void = () => {};
    listeners.subscribe(() => {
      heard.push('first');
      leaveLate();
      listeners.subscribe(() => heard.push('new'));
    });
    leaveLate = listeners.subscribe(() => heard.push('late'));
    listeners.notify();
    expect(heard).toEqual(['first', 'late']);
  });

  it('ends when a listener leaves and subscribes again each time it is told', () => {
    const listeners = createListeners();
    let told = 0;
    let leave = () => {};
    const listener = () => {
      told += 1;
      if (told > 3) {
        return; // told again and again: the test fails rather than hangs
      }
      leave();
      leave = listeners.subscribe(listener);
    };
    leave = listeners.subscribe(listener);
    listeners.notify();
    expect(told).toBe(1);
  });
});
