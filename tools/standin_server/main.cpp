// ovra_standin_server: answers the product server's endpoints on a loopback port.
//   ovra_standin_server --port N     (0: any free port)
//                       [--tls-cert PEM --tls-key PEM]   (also https, on any free port)
// The first line on standard output is the port it listens on, the second the https port.
// Tests steer it through the "/__standin/..." endpoints (see control.cpp).

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "tools/standin_server/standin.h"

namespace {

using standin::Json;

Json headers_json(const httplib::Request& req) {
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
        std::string key = name;
        for (auto& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port")
            continue;
        headers[key] = value;
    }
    return headers;
}

Json query_json(const httplib::Request& req) {
    Json query = Json::object();
    for (const auto& [name, value] : req.params)
        query[name] = value;
    return query;
}

void send(httplib::Response& res, const standin::Reply& reply) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name.c_str(), value);
    if (!reply.chunked) {
        res.set_content(reply.body, reply.content_type.c_str());
        return;
    }
    auto body = std::make_shared<std::string>(reply.body);
    res.set_chunked_content_provider(reply.content_type, [body](size_t offset, httplib::DataSink& sink) {
        if (offset < body->size())
            sink.write(body->data() + offset, std::min<size_t>(16384, body->size() - offset));
        else
            sink.done();
        return true;
    });
}

void pause_ms(long long ms, const standin::State& state) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!state.stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

standin::Reply from_override(const Json& override_rule) {
    int status = override_rule.value("status", 200);
    standin::Reply reply =
        override_rule.contains("json")
            ? standin::Reply::json(override_rule["json"], status)
            : standin::Reply::text(override_rule.value("body", std::string()), status,
                                   override_rule.value("content_type", std::string("text/plain; charset=utf-8")));
    reply.chunked = override_rule.value("chunked", false);
    if (override_rule.contains("headers") && override_rule["headers"].is_object()) {
        for (const auto& [name, value] : override_rule["headers"].items())
            reply.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
    return reply;
}

void dispatch(const httplib::Request& req, httplib::Response& res, standin::State& state) {
    standin::Call call;
    call.method = req.method;
    call.path = req.path;
    call.raw = &req;
    call.json = Json::parse(req.body, nullptr, false);
    if (call.json.is_discarded())
        call.json = nullptr;

    bool control = req.path.rfind("/__standin/", 0) == 0;
    if (!control) {
        state.record(Json{{"method", req.method},
                          {"path", req.path},
                          {"target", req.target},
                          {"query", query_json(req)},
                          {"headers", headers_json(req)},
                          {"body", req.body},
                          {"json", call.json}});
        Json override_rule = state.take_override(req.method, req.path);
        if (!override_rule.is_null()) {
            pause_ms(override_rule.value("delay_ms", 0LL), state);
            if (override_rule.contains("status") || override_rule.contains("json") || override_rule.contains("body")) {
                send(res, from_override(override_rule));
                return;
            }
        }
    }
    for (const auto& route : standin::Registry::instance().routes()) {
        // A path ending in "*" takes every path that begins with the rest.
        const bool prefix = !route.path.empty() && route.path.back() == '*' &&
                            req.path.rfind(route.path.substr(0, route.path.size() - 1), 0) == 0;
        if ((prefix || route.path == req.path) && (route.method == req.method || route.method == "*")) {
            send(res, route.handler(call, state));
            return;
        }
    }
    send(res, standin::Reply::json(standin::error_envelope("not_found", "no such endpoint: " + req.path), 404));
}

// The value of "--name V" or "--name=V" ("" when absent).
std::string option_value(int argc, char** argv, const std::string& name) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == name && i + 1 < argc)
            return argv[i + 1];
        if (arg.rfind(name + "=", 0) == 0)
            return arg.substr(name.size() + 1);
    }
    return {};
}

void serve_everything(httplib::Server& server, standin::State& state) {
    auto handler = [&state](const httplib::Request& req, httplib::Response& res) { dispatch(req, res, state); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // A request without Content-Length or Transfer-Encoding has an empty body; the library would
    // refuse such a POST with 400 before any route sees it (curl -X POST sends one).
    server.set_pre_routing_handler([&state](const httplib::Request& req, httplib::Response& res) {
        const bool takes_body =
            req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
        if (!takes_body || req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        dispatch(req, res, state);
        return httplib::Server::HandlerResponse::Handled;
    });
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT/SIGTERM are taken by one thread that stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    standin::Registry::instance().install_all();
    standin::State state;
    httplib::Server server;
    serve_everything(server, state);

    int wanted = std::atoi(option_value(argc, argv, "--port").c_str());
    int port = wanted;
    if (wanted == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", wanted)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "ovra_standin_server: cannot listen on 127.0.0.1:" << wanted << std::endl;
        return 1;
    }

    // With a certificate the same endpoints also answer https, on a second free port.
    std::unique_ptr<httplib::SSLServer> tls_server;
    const std::string tls_cert = option_value(argc, argv, "--tls-cert");
    if (!tls_cert.empty()) {
        const std::string tls_key = option_value(argc, argv, "--tls-key");
        tls_server = std::make_unique<httplib::SSLServer>(tls_cert.c_str(), tls_key.c_str());
        int tls_port = tls_server->is_valid() ? tls_server->bind_to_any_port("127.0.0.1") : -1;
        if (tls_port <= 0) {
            std::cerr << "ovra_standin_server: cannot answer https with " << tls_cert << std::endl;
            return 1;
        }
        serve_everything(*tls_server, state);
        std::cout << port << "\n" << tls_port << std::endl;
    } else {
        std::cout << port << std::endl;
    }
    state.set_base_url("http://127.0.0.1:" + std::to_string(port));

    std::thread waiter([&] {
        int received = 0;
        sigwait(&signals, &received);
        state.stopping = true;
        server.stop();
        if (tls_server)
            tls_server->stop();
    });
    waiter.detach();
    std::thread tls_listener;
    if (tls_server)
        tls_listener = std::thread([&] { tls_server->listen_after_bind(); });
    server.listen_after_bind();
    if (tls_listener.joinable())
        tls_listener.join();
    return 0;
}
