// Cloud backup: the server client, the code store and the operations.
export * from './api';
export * from './code-store';
export * from './errors';
export * from './keys';
export * from './client';
