// Ce qui diffère d'un système à l'autre pour le code qui parle lui-même au réseau : les en-têtes
// des prises (Winsock 2 sous Windows, initialisé par libcurl et Boost.Asio ; les prises BSD
// ailleurs) et les autorités de certification que libcurl doit connaître.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace plateforme {

// libcurl sur OpenSSL ne connaît pas de lui-même les autorités de certification de Windows : il
// faut lui demander celles du magasin du système (CURLSSLOPT_NATIVE_CA). Ailleurs, OpenSSL lit
// celles du système sans qu'on le lui demande.
#ifdef _WIN32
inline constexpr bool AUTORITES_DU_MAGASIN_SYSTEME = true;
#else
inline constexpr bool AUTORITES_DU_MAGASIN_SYSTEME = false;
#endif

}  // namespace plateforme
