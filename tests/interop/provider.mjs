// The OpenID provider of the interoperability test: a certified provider configured for the
// client-credentials grant of one confidential client, with opaque access tokens kept in memory,
// so that a restart forgets every token it issued.
//
//   node provider.mjs PORT CLIENT_ID CLIENT_SECRET TOKEN_TTL_SECONDS
//
// PORT 0 takes a free port. Once listening, the provider writes "listening PORT" on its standard
// output. Besides the provider's own endpoints it answers GET /check, the bearer check that nginx
// asks (auth_request) before it serves the terminal's configuration: 204 for a live access token
// of this provider, 401 for anything else.
import http from 'node:http';
import Provider from 'oidc-provider';

const [portArg, clientId, clientSecret, ttlArg] = process.argv.slice(2);
if (!clientSecret || !ttlArg) {
    console.error('usage: provider.mjs PORT CLIENT_ID CLIENT_SECRET TOKEN_TTL_SECONDS');
    process.exit(2);
}

const server = http.createServer();
server.listen(Number(portArg), '127.0.0.1', () => {
    const { port } = server.address();
    const provider = new Provider(`http://127.0.0.1:${port}`, {
        clients: [{
            client_id: clientId,
            client_secret: clientSecret,
            grant_types: ['client_credentials'],
            response_types: [],
            redirect_uris: [],
            token_endpoint_auth_method: 'client_secret_basic',
        }],
        features: {
            clientCredentials: { enabled: true },
            devInteractions: { enabled: false },
        },
        ttl: { ClientCredentials: Number(ttlArg) },
    });
    provider.use(async (ctx, next) => {
        if (ctx.method !== 'GET' || ctx.path !== '/check')
            return next();
        const match = /^Bearer (\S+)$/.exec(ctx.get('authorization'));
        const token = match && await provider.ClientCredentials.find(match[1]);
        ctx.status = token && !token.isExpired ? 204 : 401;
    });
    server.on('request', provider.callback());
    process.stdout.write(`listening ${port}\n`);
});

process.on('SIGTERM', () => server.close(() => process.exit(0)));
